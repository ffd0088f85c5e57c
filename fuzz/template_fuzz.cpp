// Fuzz target: the template engine on arbitrary pages. A page is a file the user edits, so no
// page may crash the process; the step budget makes looping pages end, and running a page
// twice must give the same bytes, since pages take no data and keep no state.
#include <pthread.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "tmpl/template.h"

namespace {

constexpr std::uint64_t kStepBudget = 20000;
constexpr size_t kKeptOutput = 1 << 16;

// Keeps a bounded prefix and a running length, so a page that prints a lot costs no memory.
class BoundedSink final : public tmpl::Sink {
 public:
  void write(std::string_view bytes) override {
    length_ += bytes.size();
    if (kept_.size() < kKeptOutput) kept_.append(bytes.substr(0, kKeptOutput - kept_.size()));
  }
  bool operator==(const BoundedSink& o) const { return length_ == o.length_ && kept_ == o.kept_; }

 private:
  std::string kept_;
  std::uint64_t length_ = 0;
};

struct Page {
  std::string_view text;
  const void* stack_bottom = nullptr;  // of the thread the page runs on
};

void run_page(const Page& page) {
  tmpl::Template t;
  std::string err = tmpl::parse("fuzz", page.text, t);
  if (!err.empty()) {
    fuzz::expect(err.starts_with("template: fuzz:"), "parse errors name the page");
    return;
  }
  tmpl::ExecOptions options;
  options.max_steps = kStepBudget;
  options.stack_bottom = page.stack_bottom;
  BoundedSink first, second;
  std::string first_err = tmpl::execute(t, first, options);
  std::string second_err = tmpl::execute(t, second, options);
  if (!first_err.empty())
    fuzz::expect(first_err.starts_with("template: fuzz:"), "execution errors name the page");
  fuzz::expect(first_err == second_err && first == second, "a page renders the same twice");
}

// The server runs pages on fibers with a 1 GiB stack whose bottom it names; deep nesting is
// judged on the same.
void on_server_sized_stack(const Page& page) {
  constexpr size_t kStackSize = size_t{1} << 30;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackSize);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    // The thread library keeps a little of the size asked for (a guard page, the thread's own
    // storage); far less than the 16 MiB left out of the bottom named here.
    Page on_this_stack = *static_cast<const Page*>(p);
    on_this_stack.stack_bottom =
        static_cast<const char*>(__builtin_frame_address(0)) - (kStackSize - (size_t{16} << 20));
    run_page(on_this_stack);
    return nullptr;
  };
  fuzz::expect(pthread_create(&thread, &attr, body, const_cast<Page*>(&page)) == 0,
               "a thread for the page");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  // Text pieces are views of the page, which must outlive the parsed template.
  fuzz::ExactCopy text(std::string_view(reinterpret_cast<const char*>(data), size));
  on_server_sized_stack(Page{text.view()});
  return 0;
}
