// The text-template engine's whole interface: parse a named page, execute it into a sink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tmpl {

// Receives the output as it is produced: one call per text piece and per printed value.
class Sink {
 public:
  virtual void write(std::string_view bytes) = 0;
  // True once nobody reads the output any more (the client went away): execution stops.
  virtual bool closed() const { return false; }

 protected:
  ~Sink() = default;
};

struct ExecOptions {
  void (*yield)() = nullptr;    // called every so often during long executions
  std::uint64_t max_steps = 0;  // 0: no limit; otherwise an execution error past it
  // The lowest address of the stack the execution runs on (a fiber's, say); nesting that would
  // come near it is an error. Null: unknown, and nesting may use only a modest depth of stack
  // below the caller's frame, enough for ordinary pages.
  const void* stack_bottom = nullptr;
};

struct Tree;  // the parsed templates, private to the engine
class Template;

// Parses `text` as the template `name`; `text` must outlive `out` (text pieces are views of
// it). Returns the error text "template: NAME:LINE: MESSAGE", or empty on success.
[[nodiscard]] std::string parse(std::string_view name, std::string_view text, Template& out);

// Executes with the empty data value. Returns the error text
// "template: NAME:LINE:COL: executing \"NAME\" at <PIECE>: MESSAGE", or empty on success.
[[nodiscard]] std::string execute(const Template& t, Sink& sink, const ExecOptions& options = {});

class Template {
 public:
  Template();
  ~Template();
  Template(Template&&) noexcept;
  Template& operator=(Template&&) noexcept;

 private:
  friend std::string parse(std::string_view, std::string_view, Template&);
  friend std::string execute(const Template&, Sink&, const ExecOptions&);
  std::unique_ptr<Tree> tree_;
};

}  // namespace tmpl
