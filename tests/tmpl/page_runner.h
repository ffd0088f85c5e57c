// Test helpers: run a page through parse and execute, and run deep cases on a big stack.
#pragma once

#include <pthread.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tmpl/template.h"

namespace tmpl_test {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

struct StringSink final : tmpl::Sink {
  std::string out;
  void write(std::string_view bytes) override { out.append(bytes); }
};

// Keeps every write apart, to check what arrives in one piece.
struct PieceSink final : tmpl::Sink {
  std::vector<std::string_view> pieces;
  std::string joined;
  void write(std::string_view bytes) override {
    pieces.push_back(bytes);
    joined.append(bytes);
  }
};

struct PageRun {
  std::string parse_error;
  std::string exec_error;
  std::string output;
};

inline PageRun run_page(std::string_view page, const tmpl::ExecOptions& options = {},
                        std::string_view name = "T") {
  PageRun run;
  tmpl::Template t;
  run.parse_error = tmpl::parse(name, page, t);
  if (!run.parse_error.empty()) return run;
  StringSink sink;
  run.exec_error = tmpl::execute(t, sink, options);
  run.output = std::move(sink.out);
  return run;
}

// The server runs pages on fibers with a 1 GiB stack and tells the engine where it ends; deep
// cases get the same here: `body` runs on such a stack, given options that name its bottom.
inline void on_big_stack(const std::function<void(const tmpl::ExecOptions&)>& body) {
  constexpr std::size_t kStackSize = std::size_t{1} << 30;
  // Of the size asked for, the thread library keeps a little for itself (a guard page, the
  // thread's own storage); far less than this is left out of the bottom named.
  constexpr std::size_t kKeptBySystem = std::size_t{16} << 20;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackSize);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    const char* first_frame = static_cast<const char*>(__builtin_frame_address(0));
    tmpl::ExecOptions options;
    options.stack_bottom = first_frame - (kStackSize - kKeptBySystem);
    (*static_cast<const std::function<void(const tmpl::ExecOptions&)>*>(arg))(options);
    return nullptr;
  };
  const std::function<void(const tmpl::ExecOptions&)>* arg = &body;
  if (pthread_create(&thread, &attr, trampoline,
                     const_cast<std::function<void(const tmpl::ExecOptions&)>*>(arg)) != 0) {
    ADD_FAILURE() << "cannot start a thread with a 1 GiB stack";
  } else {
    pthread_join(thread, nullptr);
  }
  pthread_attr_destroy(&attr);
}

}  // namespace tmpl_test
