// The file responder's answers in memory, exact where it matters: a stand-in handler serves a
// fixture folder and each test checks what a browser would get (statuses, headers, bodies,
// ranges, multipart, conditional requests, HEAD, errors). Sending over real sockets is in
// file_sending_test.cpp; what only POSIX systems can make (a FIFO, an unprivileged child) in
// file_answers_posix_test.cpp.
#include "files/file_path.h"
#include "files/file_responder.h"
#include "files/opened_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/connection.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "support/file_times.h"
#include "support/memory_connection.h"
#include "support/patterned_bytes.h"
#include "support/test_support.h"

namespace {

using http::ConnectionEnd;
using testing_support::MemoryRun;
using testing_support::parse_response;
using testing_support::patterned_bytes;
using testing_support::printable;
using testing_support::request;
using testing_support::Response;
using testing_support::serve_in_memory;
using testing_support::TempDir;
using testing_support::without_dates;

// Sun, 06 Nov 1994 08:49:37 GMT
constexpr std::time_t kModified = 784111777;
constexpr const char* kModifiedText = "Sun, 06 Nov 1994 08:49:37 GMT";

std::string hundred_bytes() {
  std::string s;
  for (int i = 0; i < 100; ++i) s += char('a' + i % 26);
  return s;
}

// Bytes that no sniffer rule matches, so they come out as octet-stream.
std::string binary_bytes() {
  return std::string("\x01\x02\x03\x00\xff\xfe", 6) + "tail";
}

class FileAnswers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // Forward slashes: the files layer takes a backslash on Windows for a name, never a separator.
    root_ = new std::string(dir_->path().generic_string());
    write("page.html", "<p>hello</p>\n");
    write("letters.txt", hundred_bytes());
    write("empty.txt", "");
    write("module.wasm", std::string("\0asm\1\0\0\0", 8));
    write("UPPER.PNG", "\x89PNG\r\n\x1a\n....");
    write("sniffed", "  <!DOCTYPE html><title>t</title>");
    write("data.pck", binary_bytes());
    write("dotted.dir/readme", "plain words\n");
    write("sub/index.html", "<p>index</p>");
    write("sub/nested.txt", "nested\n");
    write("epoch.txt", "old\n", 0);
    router_ = new http::Router();
    router_->handle("/", serve_from_root);
    router_->handle("/typed/", serve_with_own_type);
    router_->handle("/folder/", serve_like_the_program);
    router_->handle("/promised/", promise_more_than_the_file);
  }

  static void TearDownTestSuite() {
    delete router_;
    delete root_;
    delete dir_;
  }

  static std::filesystem::path write(const std::string& name, std::string_view contents,
                                     std::time_t mtime = kModified) {
    std::filesystem::path p = dir_->write(name, contents);
    EXPECT_TRUE(testing_support::set_modified_time(p, mtime)) << p;
    return p;
  }

  // Maps the URL path into the fixture folder as the program's handlers do.
  static void serve_from_root(http::ResponseWriter& w, const http::Request& r) {
    std::string path = *root_;
    path += r.path;
    files::serve_file(w, r, path);
  }

  // A handler that chose the type itself: /typed/x serves x.
  static void serve_with_own_type(http::ResponseWriter& w, const http::Request& r) {
    w.headers().set("Content-Type", "text/x-own");
    std::string path = *root_;
    path += r.path.substr(std::string_view("/typed").size());
    files::serve_file(w, r, path);
  }

  static bool present(const files::OpenedFile& file) { return !file.missing(); }

  // /folder/x is x in the fixture folder, served in the program's order.
  static void serve_like_the_program(http::ResponseWriter& w, const http::Request& r) {
    files::serve_from_folder(w, r, *root_, r.path.substr(std::string_view("/folder/").size()),
                             present);
  }

  // /promised/N/x: declares N bytes of x and sends them from the file, as if x had shrunk
  // after its size was read.
  static void promise_more_than_the_file(http::ResponseWriter& w, const http::Request& r) {
    std::string_view rest = r.path.substr(std::string_view("/promised/").size());
    const std::string length(rest.substr(0, rest.find('/')));
    const files::FilePath path(*root_, rest.substr(rest.find('/') + 1));
    const files::OpenedFile file(path);
    w.headers().set("Content-Length", length);
    w.send_file(file.handle(), 0, std::stoull(length));
  }

  static MemoryRun serve(std::string_view bytes) { return serve_in_memory(*router_, bytes); }

  static Response get(std::string_view target, std::string_view extra_headers = "",
                      std::string_view method = "GET") {
    MemoryRun run = serve(request(method, target, extra_headers));
    std::string_view output = run.output;
    std::optional<Response> r = parse_response(output, method == "HEAD");
    EXPECT_TRUE(r) << printable(run.output);
    EXPECT_EQ(output, "") << "more than one answer";
    return r.value_or(Response{});
  }

  // The raw bytes of the one answer.
  static std::string raw(std::string_view method, std::string_view target,
                         std::string_view extra_headers = "") {
    return serve(request(method, target, extra_headers)).output;
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::string* root_ = nullptr;
  static inline http::Router* router_ = nullptr;
};

std::string body_after_headers(const std::string& raw) {
  size_t end = raw.find("\r\n\r\n");
  return end == std::string::npos ? raw : raw.substr(end + 4);
}

// One answer of each kind, byte for byte: which headers, in which order, and nothing else.
TEST_F(FileAnswers, ExactAnswers) {
  const std::string modified = std::string("Last-Modified: ") + kModifiedText + "\r\n";
  const struct Case {
    const char* name;
    std::string request;
    std::string answer;  // Date values as "<date>"
  } cases[] = {
      {"whole file", request("GET", "/page.html"),
       "HTTP/1.1 200 OK\r\n" + modified +
           "Content-Type: text/html; charset=utf-8\r\nAccept-Ranges: bytes\r\n"
           "Content-Length: 13\r\nDate: <date>\r\n\r\n<p>hello</p>\n"},
      {"one range", request("GET", "/page.html", "Range: bytes=1-2\r\n"),
       "HTTP/1.1 206 Partial Content\r\n" + modified +
           "Content-Type: text/html; charset=utf-8\r\nContent-Range: bytes 1-2/13\r\n"
           "Accept-Ranges: bytes\r\nContent-Length: 2\r\nDate: <date>\r\n\r\np>"},
      {"not modified", request("GET", "/page.html", "If-None-Match: *\r\n"),
       "HTTP/1.1 304 Not Modified\r\n" + modified + "Date: <date>\r\n\r\n"},
      {"precondition failed", request("GET", "/page.html", "If-Match: \"x\"\r\n"),
       "HTTP/1.1 412 Precondition Failed\r\n" + modified +
           "Content-Length: 0\r\nDate: <date>\r\n\r\n"},
      {"range past the end", request("GET", "/page.html", "Range: bytes=500-\r\n"),
       "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Range: bytes */13\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
       "Content-Length: 33\r\nDate: <date>\r\n\r\ninvalid range: failed to overlap\n"},
      {"missing", request("GET", "/nope"),
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Content-Type-Options: nosniff\r\nContent-Length: 19\r\nDate: <date>\r\n\r\n"
       "404 page not found\n"},
      {"index page", request("GET", "/sub/index.html"),
       "HTTP/1.1 301 Moved Permanently\r\nLocation: ./\r\nContent-Length: 0\r\nDate: "
       "<date>\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRun run = serve(c.request);
    EXPECT_EQ(printable(without_dates(run.output)), printable(c.answer));
    EXPECT_EQ(run.end, ConnectionEnd::idle);
  }
}

// The program's routes decide in their own order: the ".." guard before the file system is
// asked, then a missing name before the index-page redirect. The answers are the same bytes as
// the responder's own.
TEST_F(FileAnswers, ProgramOrderGuardsThenFindsThenRedirects) {
  const std::string not_found =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "X-Content-Type-Options: nosniff\r\nContent-Length: 19\r\nDate: <date>\r\n\r\n"
      "404 page not found\n";
  const struct Case {
    const char* target;
    std::string answer;  // Date values as "<date>"
  } cases[] = {
      {"/folder/page.html",
       "HTTP/1.1 200 OK\r\nLast-Modified: " + std::string(kModifiedText) +
           "\r\nContent-Type: text/html; charset=utf-8\r\nAccept-Ranges: bytes\r\n"
           "Content-Length: 13\r\nDate: <date>\r\n\r\n<p>hello</p>\n"},
      // a backslash ends the element for the guard, and no file of that name exists
      {"/folder/..%5Cpage.html",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Content-Type-Options: nosniff\r\nContent-Length: 17\r\nDate: <date>\r\n\r\n"
       "invalid URL path\n"},
      {"/folder/nope", not_found},
      {"/folder/sub", not_found},
      {"/folder/nowhere/index.html", not_found},
      {"/folder/sub/index.html",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: ./\r\nContent-Length: 0\r\nDate: "
       "<date>\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    MemoryRun run = serve(request("GET", c.target));
    EXPECT_EQ(printable(without_dates(run.output)), printable(c.answer));
  }
}

TEST_F(FileAnswers, ServesTheWholeFileWithItsValidatorsAndLength) {
  Response r = get("/page.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<p>hello</p>\n");
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.header("Content-Length"), "13");
  EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(r.header("Last-Modified"), kModifiedText);
  EXPECT_FALSE(r.header("Etag"));
  EXPECT_FALSE(r.header("Cache-Control"));
  EXPECT_FALSE(r.chunked);
}

TEST_F(FileAnswers, LeavesOutLastModifiedAtTheEpoch) {
  Response r = get("/epoch.txt", "If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.header("Last-Modified"));
  EXPECT_EQ(r.body, "old\n");
}

TEST_F(FileAnswers, ChoosesTheContentTypeByExtensionThenBySniffing) {
  struct Case {
    const char* target;
    const char* type;
    std::string body;
  };
  const Case cases[] = {
      {"/module.wasm", "application/wasm", std::string("\0asm\1\0\0\0", 8)},
      // the lower-cased extension when the exact one is unknown
      {"/UPPER.PNG", "image/png", "\x89PNG\r\n\x1a\n...."},
      // no extension: sniffed, and the sniffed bytes are still sent
      {"/sniffed", "text/html; charset=utf-8", "  <!DOCTYPE html><title>t</title>"},
      {"/data.pck", "application/octet-stream", binary_bytes()},
      // a dot in a folder name is not an extension
      {"/dotted.dir/readme", "text/plain; charset=utf-8", "plain words\n"},
      {"/empty.txt", "text/plain; charset=utf-8", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Response r = get(c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), c.type);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(FileAnswers, KeepsAContentTypeTheHandlerSet) {
  Response r = get("/typed/page.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/x-own");
  EXPECT_EQ(r.header_count("Content-Type"), 1u);

  std::string answer = raw("GET", "/typed/letters.txt", "Range: bytes=0-0,2-2\r\n");
  EXPECT_NE(answer.find("\r\nContent-Type: text/x-own\r\n\r\na\r\n"), std::string::npos) << answer;

  // A 304 describes no body, so not its type either.
  r = get("/typed/page.html", std::string("If-Modified-Since: ") + kModifiedText + "\r\n");
  EXPECT_EQ(r.status, 304);
  EXPECT_FALSE(r.header("Content-Type"));
}

TEST_F(FileAnswers, HeadGetsTheSameHeadersAndNoBody) {
  struct Case {
    const char* target;
    const char* headers;
    const char* status_line;
    const char* length;
  };
  const Case cases[] = {
      {"/letters.txt", "", "HTTP/1.1 200 OK", "Content-Length: 100\r\n"},
      {"/letters.txt", "Range: bytes=10-19\r\n", "HTTP/1.1 206 Partial Content",
       "Content-Length: 10\r\n"},
      {"/letters.txt", "Range: bytes=0-1,5-6\r\n", "HTTP/1.1 206 Partial Content", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.headers);
    std::string answer = raw("HEAD", c.target, c.headers);
    EXPECT_TRUE(answer.starts_with(c.status_line)) << answer;
    EXPECT_NE(answer.find("Accept-Ranges: bytes\r\n"), std::string::npos) << answer;
    if (c.length) {
      EXPECT_NE(answer.find(c.length), std::string::npos) << answer;
    }
    EXPECT_EQ(body_after_headers(answer), "");
  }
}

TEST_F(FileAnswers, AnswersSingleRangesAndRangeErrors) {
  const std::string letters = hundred_bytes();
  struct Case {
    const char* range;
    int status;
    std::optional<std::string> content_range;
    std::string body;
  };
  const Case cases[] = {
      {"bytes=0-99", 206, "bytes 0-99/100", letters},
      {"bytes=0-9", 206, "bytes 0-9/100", letters.substr(0, 10)},
      {"bytes=90-", 206, "bytes 90-99/100", letters.substr(90)},
      {"bytes=-5", 206, "bytes 95-99/100", letters.substr(95)},
      {"bytes=95-5000", 206, "bytes 95-99/100", letters.substr(95)},
      // the non-overlapping piece is dropped, the other one served alone
      {"bytes=5000-,3-4", 206, "bytes 3-4/100", letters.substr(3, 2)},
      {"bytes=5000-", 416, "bytes */100", "invalid range: failed to overlap\n"},
      {"bytes=-0", 416, "bytes */100", "invalid range: failed to overlap\n"},
      {"bytes=9-1", 416, std::nullopt, "invalid range\n"},
      {"bytes=x", 416, std::nullopt, "invalid range\n"},
      {"items=0-1", 416, std::nullopt, "invalid range\n"},
      // overlapping pieces adding up past the file: the whole file instead
      {"bytes=0-60,40-99", 200, std::nullopt, letters},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Response r = get("/letters.txt", std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Range"), c.content_range);
    EXPECT_EQ(r.body, c.body);
    if (c.status == 416) {
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
      EXPECT_FALSE(r.header("Last-Modified"));
      EXPECT_FALSE(r.header("Accept-Ranges"));
    } else {
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
      EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size()));
    }
  }
}

TEST_F(FileAnswers, IgnoresARangeOnAnEmptyFileUnlessItIsMalformed) {
  Response r = get("/empty.txt", "Range: bytes=0-5\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Length"), "0");
  EXPECT_FALSE(r.header("Content-Range"));

  r = get("/empty.txt", "Range: bytes=5-0\r\n");
  EXPECT_EQ(r.status, 416);
  EXPECT_FALSE(r.header("Content-Range"));
}

struct Part {
  std::string content_range;
  std::string content_type;
  std::string bytes;
};

// Splits a multipart/byteranges body, checking its framing byte for byte on the way.
std::vector<Part> split_byteranges(std::string_view body, const std::string& boundary) {
  std::vector<Part> parts;
  const std::string delimiter = "--" + boundary + "\r\n";
  const std::string close = "--" + boundary + "--\r\n";
  while (!body.starts_with(close)) {
    if (!body.starts_with(delimiter)) {
      ADD_FAILURE() << "no delimiter at: " << body.substr(0, 80);
      return parts;
    }
    body.remove_prefix(delimiter.size());
    size_t end = body.find("\r\n\r\n");
    if (end == std::string_view::npos) {
      ADD_FAILURE() << "part headers never end";
      return parts;
    }
    Part part;
    std::string_view headers = body.substr(0, end + 2);
    body.remove_prefix(end + 4);
    while (!headers.empty()) {
      size_t eol = headers.find("\r\n");
      std::string_view line = headers.substr(0, eol);
      headers.remove_prefix(eol + 2);
      if (line.starts_with("Content-Range: "))
        part.content_range = line.substr(15);
      else if (line.starts_with("Content-Type: "))
        part.content_type = line.substr(14);
      else
        ADD_FAILURE() << "unexpected part header " << line;
    }
    // "bytes a-b/size" gives the part's length.
    unsigned long long first = 0, last = 0, size = 0;
    if (std::sscanf(part.content_range.c_str(), "bytes %llu-%llu/%llu", &first, &last, &size) !=
        3) {
      ADD_FAILURE() << "bad Content-Range " << part.content_range;
      return parts;
    }
    size_t length = size_t(last - first + 1);
    if (body.size() < length + 2 || body.substr(length, 2) != "\r\n") {
      ADD_FAILURE() << "part bytes not followed by CRLF";
      return parts;
    }
    part.bytes = body.substr(0, length);
    body.remove_prefix(length + 2);
    parts.push_back(part);
  }
  EXPECT_EQ(body, close) << "bytes after the close delimiter";
  return parts;
}

TEST_F(FileAnswers, SendsSeveralRangesAsMultipartInRequestOrder) {
  const std::string letters = hundred_bytes();
  std::string answer = raw("GET", "/letters.txt", "Range: bytes=90-,0-9, 20-29\r\n");
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 206 Partial Content\r\n")) << answer;
  const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
  const std::string body = body_after_headers(answer);

  const std::string type_field = "Content-Type: multipart/byteranges; boundary=";
  size_t at = head.find(type_field);
  ASSERT_NE(at, std::string::npos) << head;
  std::string boundary = head.substr(at + type_field.size());
  boundary = boundary.substr(0, boundary.find("\r\n"));
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos) << boundary;
  // The length declared up front is the length sent.
  EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos)
      << head;
  EXPECT_NE(head.find("Accept-Ranges: bytes\r\n"), std::string::npos);
  EXPECT_EQ(head.find("Content-Range:"), std::string::npos);

  std::vector<Part> parts = split_byteranges(body, boundary);
  ASSERT_EQ(parts.size(), 3u);
  const char* ranges[] = {"bytes 90-99/100", "bytes 0-9/100", "bytes 20-29/100"};
  const std::string bytes[] = {letters.substr(90), letters.substr(0, 10), letters.substr(20, 10)};
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i].content_range, ranges[i]);
    EXPECT_EQ(parts[i].content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(parts[i].bytes, bytes[i]);
  }

  // A fresh boundary per answer, so file bytes cannot be crafted to end a part.
  std::string again = raw("GET", "/letters.txt", "Range: bytes=90-,0-9, 20-29\r\n");
  EXPECT_EQ(again.find(boundary), std::string::npos);
}

TEST_F(FileAnswers, EvaluatesConditionalRequests) {
  const std::string before = "Sun, 06 Nov 1994 08:49:36 GMT";
  struct Case {
    const char* method;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"GET", "If-Modified-Since: " + std::string(kModifiedText) + "\r\n", 304},
      {"GET", "If-Modified-Since: Sunday, 06-Nov-94 08:49:37 GMT\r\n", 304},
      {"GET", "If-Modified-Since: " + before + "\r\n", 200},
      {"GET", "If-Modified-Since: garbage\r\n", 200},
      {"GET", "If-None-Match: *\r\n", 304},
      {"HEAD", "If-None-Match: *\r\n", 304},
      {"POST", "If-None-Match: *\r\n", 412},
      {"GET", "If-None-Match: \"x\"\r\nIf-Modified-Since: " + std::string(kModifiedText) + "\r\n",
       200},
      {"GET", "If-Match: \"x\"\r\n", 412},
      {"GET", "If-Match: *\r\n", 200},
      {"GET", "If-Unmodified-Since: " + before + "\r\n", 412},
      {"GET", "If-Unmodified-Since: " + std::string(kModifiedText) + "\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.headers);
    std::string answer = raw(c.method, "/letters.txt", c.headers);
    std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status))) << answer;
    // Validators survive on 304 and 412 alike.
    EXPECT_NE(head.find(std::string("Last-Modified: ") + kModifiedText), std::string::npos);
    if (c.status == 200) continue;
    EXPECT_EQ(body_after_headers(answer), "");
    EXPECT_EQ(head.find("Content-Type:"), std::string::npos) << head;
    EXPECT_EQ(head.find("Accept-Ranges:"), std::string::npos) << head;
  }
}

TEST_F(FileAnswers, HonoursARangeOnlyWhileIfRangeStillHolds) {
  struct Case {
    std::string if_range;
    int status;
  };
  const Case cases[] = {
      {kModifiedText, 206},  {"Sun, 06 Nov 1994 08:49:36 GMT", 200},
      {"\"some-tag\"", 200}, {"W/\"weak\"", 200},
      {"not a date", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.if_range);
    Response r = get("/letters.txt", "Range: bytes=0-9\r\nIf-Range: " + c.if_range + "\r\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body.size(), c.status == 206 ? 10u : 100u);
  }
  // Other methods do not consult it.
  Response r = get("/letters.txt", "Range: bytes=0-9\r\nIf-Range: \"tag\"\r\n", "POST");
  EXPECT_EQ(r.status, 206);
}

TEST_F(FileAnswers, RedirectsIndexPagesToTheirFolder) {
  struct Case {
    const char* target;
    const char* location;
  };
  const Case cases[] = {
      {"/sub/index.html", "./"},
      {"/sub/index.html?a=b&c", "./?a=b&c"},
      {"/sub/index.html?", "./?"},
      // decided on the URL path alone, before the file system is asked
      {"/nowhere/index.html", "./"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string answer = raw("GET", c.target);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 301 ")) << answer;
    EXPECT_NE(answer.find(std::string("\r\nLocation: ") + c.location + "\r\n"), std::string::npos)
        << answer;
    EXPECT_EQ(body_after_headers(answer), "");
  }
}

// The name in another case is no index page, and on a case-sensitive file system no file.
TEST_F(FileAnswers, IndexNameInAnotherCaseIsNotRedirected) {
  EXPECT_EQ(get("/sub/INDEX.html").status, 404);
}

TEST_F(FileAnswers, AnswersNotFoundAndBadPaths) {
  struct Case {
    const char* target;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"/missing.txt", 404, "404 page not found\n"},
      {"/sub/", 404, "404 page not found\n"},
      {"/sub", 404, "404 page not found\n"},
      // a leading part that is a file, not a folder
      {"/page.html/x", 404, "404 page not found\n"},
      // a zero byte must not open "letters.txt"
      {"/letters.txt%00.png", 404, "404 page not found\n"},
      {"/sub/..%5Cletters.txt", 400, "invalid URL path\n"},
      {"/sub/..%5C..%5Cetc/passwd", 400, "invalid URL path\n"},
      {"/a\\..\\letters.txt", 400, "invalid URL path\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Response r = get(c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(r.header("Last-Modified"));
  }
}

// Every descriptor opened for an answer is closed with it, whatever the answer was. In memory
// no socket comes or goes, so the count must come back exactly.
TEST_F(FileAnswers, ClosesEveryDescriptorItOpens) {
  get("/letters.txt");  // the content-type table is loaded once, on first use
  const int before = testing_support::open_descriptor_count();
  for (const char* target : {"/letters.txt", "/missing.txt", "/sub/", "/sniffed", "/page.html/x"})
    get(target);
  get("/letters.txt", "Range: bytes=0-1,3-4\r\n");
  get("/letters.txt", "If-None-Match: *\r\n");
  get("/letters.txt", "", "HEAD");
  EXPECT_EQ(testing_support::open_descriptor_count(), before);
}

// A file with no type by name is read for sniffing, and that read also supplies a small body
// near the start; bodies elsewhere, across its end or too large for a copy come from the file.
TEST_F(FileAnswers, ServesRangesOfASniffedFileWhereverTheyLie) {
  const std::string contents = patterned_bytes(40000);
  write("pattern", contents);
  struct Case {
    const char* range;
    std::uint64_t start, length;
  };
  const Case cases[] = {
      {"", 0, 40000},
      {"bytes=0-0", 0, 1},
      {"bytes=1000-2023", 1000, 1024},
      {"bytes=15360-16383", 15360, 1024},  // ends where the first read may end
      {"bytes=16000-16999", 16000, 1000},  // across it
      {"bytes=20000-21023", 20000, 1024},  // past it
      {"bytes=0-16384", 0, 16385},         // one byte too large to copy
      {"bytes=-100", 39900, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    std::string extra = *c.range ? std::string("Range: ") + c.range + "\r\n" : "";
    Response r = get("/pattern", extra);
    EXPECT_EQ(r.status, *c.range ? 206 : 200);
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    EXPECT_TRUE(r.body == contents.substr(c.start, c.length)) << "body differs";
    Response head = get("/pattern", extra, "HEAD");
    EXPECT_EQ(head.header("Content-Length"), std::to_string(c.length));
    EXPECT_EQ(head.header("Content-Type"), "application/octet-stream");
  }
}

// A HEAD answer of a file declares the length a GET would get and sends nothing, which
// completes it: the GET pipelined behind it is answered on the same connection.
TEST_F(FileAnswers, HeadOfAFileKeepsTheConnection) {
  const struct Case {
    const char* name;
    const char* version;
    const char* connection;  // field line, or empty
    const char* range;       // field line, or empty
    int status;
    const char* get_body_holds;  // what the GET answer after the HEAD carries
  } cases[] = {
      {"whole file", "HTTP/1.1", "", "", 200, "abcdefghijklmnopqrstuvwxyz"},
      {"one range", "HTTP/1.1", "", "Range: bytes=2-4\r\n", 206, "cde"},
      {"several ranges", "HTTP/1.1", "", "Range: bytes=0-0,5-6\r\n", 206,
       "bytes 5-6/100\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nfg\r\n"},
      {"1.0 whole file", "HTTP/1.0", "Connection: keep-alive\r\n", "", 200,
       "abcdefghijklmnopqrstuvwxyz"},
      {"1.0 one range", "HTTP/1.0", "Connection: keep-alive\r\n", "Range: bytes=2-4\r\n", 206,
       "cde"},
      {"1.0 several ranges", "HTTP/1.0", "Connection: keep-alive\r\n", "Range: bytes=0-0,5-6\r\n",
       206, "bytes 5-6/100\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nfg\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fields = std::string(c.connection) + c.range;
    MemoryRun run = serve(request("HEAD", "/letters.txt", fields, c.version) +
                          request("GET", "/letters.txt", fields, c.version));
    EXPECT_EQ(run.answered, 2);
    EXPECT_EQ(run.end, ConnectionEnd::idle);
    std::string_view output = run.output;
    std::optional<Response> head = parse_response(output, true);
    std::optional<Response> got = parse_response(output);
    ASSERT_TRUE(head && got) << printable(run.output);
    EXPECT_EQ(head->status, c.status);
    EXPECT_FALSE(head->header("Content-Length").value_or("").empty());
    if (std::string_view(c.version) == "HTTP/1.0") {
      EXPECT_EQ(head->header("Connection"), "keep-alive");
    } else {
      EXPECT_FALSE(head->header("Connection"));
    }
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(got->header("Content-Length"), head->header("Content-Length"));
    EXPECT_NE(got->body.find(c.get_body_holds), std::string::npos) << got->body;
  }
}

// A file that ends before the length its answer promised sends what it has and ends the
// connection: padding would corrupt the body, and waiting would stall the client. Small bodies
// are read into the answer behind its head, large ones sent from the file; both must stop.
TEST_F(FileAnswers, FileShorterThanItsPromiseEndsTheConnection) {
  write("large.bin", patterned_bytes(40000));
  struct Case {
    const char* target;
    std::string body;
    ConnectionEnd end;  // a send from the file that falls short fails like a broken socket
  } cases[] = {
      {"/promised/150/letters.txt", hundred_bytes(), ConnectionEnd::close_lingering},
      {"/promised/60000/large.bin", patterned_bytes(40000), ConnectionEnd::close},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    MemoryRun run = serve(request("GET", c.target) + request("GET", "/page.html"));
    EXPECT_TRUE(run.output.starts_with("HTTP/1.1 200 OK\r\n")) << printable(run.output);
    EXPECT_EQ(body_after_headers(run.output), c.body);
    EXPECT_EQ(run.end, c.end);
    EXPECT_EQ(run.answered, 0) << "the request behind was answered";
  }
}

// A peer that resets while the file's bytes are on their way fails the send: the connection
// ends at once, and the request behind is never read.
TEST_F(FileAnswers, FailedSendEndsTheConnection) {
  const std::string input = request("GET", "/letters.txt") + request("GET", "/page.html");
  const size_t head = raw("GET", "/letters.txt").find("\r\n\r\n") + 4;
  testing_support::MemoryPeer peer;
  peer.pieces = {input};
  peer.takes = head + 10;
  MemoryRun run = serve_in_memory(*router_, peer);
  EXPECT_EQ(run.output.size(), head + 10);
  EXPECT_EQ(run.end, ConnectionEnd::close);
  EXPECT_EQ(run.answered, 0);
}

}  // namespace
