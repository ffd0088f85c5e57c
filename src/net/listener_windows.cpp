// Listening and accepting on Windows: a dual-stack socket held exclusively, and on each loop a
// few AcceptEx calls in flight on the shared listening socket, renewed as each completes.
#include <mswsock.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "net/listen_address.h"
#include "net/listener.h"

namespace net {

namespace {

using detail::describe_local;
using detail::fall_back_to_ipv4_any;
using detail::ListenAddress;
using detail::parse_address;
using std::chrono::milliseconds;

// Accepts each loop keeps waiting on the listening socket.
constexpr int kAcceptsInFlight = 16;
// AcceptEx writes both addresses, each with 16 bytes of its own on top.
constexpr DWORD kAddressRoom = sizeof(sockaddr_storage) + 16;

// Texts for Winsock codes Wine's system message table lacks; Windows' own words.
const char* own_text(int err) {
  switch (err) {
    case WSAEWOULDBLOCK:
      return "A non-blocking socket operation could not be completed immediately.";
    case WSAEADDRINUSE:
      return "Only one usage of each socket address (protocol/network address/port) is normally "
             "permitted.";
    case WSAEADDRNOTAVAIL:
      return "The requested address is not valid in its context.";
    case WSAECONNABORTED:
      return "An established connection was aborted by the software in your host machine.";
    case WSAENOTCONN:
      return "A request to send or receive data was disallowed because the socket is not "
             "connected and (when sending on a datagram socket using a sendto call) no address "
             "was supplied.";
    default:
      return nullptr;
  }
}

// The system's text for a Winsock or system code, without its line end.
std::string reason(int err) {
  char* text = nullptr;
  DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, DWORD(err), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n > 0 && text ? std::string(text, n) : std::string();
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  if (!out.empty()) return out;
  if (const char* own = own_text(err)) return own;
  return "Winsock error " + std::to_string(err);
}

// Failures that say nothing about the listening socket itself: the process or the system ran
// short for a moment, or one client gave up. Retried after a pause.
bool temporary_accept_failure(int err) {
  return err == WSAEMFILE || err == WSAENOBUFS || err == ERROR_NOT_ENOUGH_MEMORY ||
         err == ERROR_NO_SYSTEM_RESOURCES || err == WSAECONNRESET || err == WSAECONNABORTED ||
         err == ERROR_NETNAME_DELETED || err == WSAEINTR;
}

// The client reset or abandoned its connection between connecting and being accepted: that
// connection's end, not a fault of the listener, so the slot accepts again at once and nothing
// is logged. Windows documents ERROR_NETNAME_DELETED for it; Wine reports WSAENOTCONN.
bool client_left_before_accept(int err) {
  return err == ERROR_NETNAME_DELETED || err == WSAECONNRESET || err == WSAECONNABORTED ||
         err == WSAENOTCONN || err == ERROR_CONNECTION_ABORTED;
}

SocketHandle new_socket(int family) {
  return ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

OVERLAPPED* overlapped_of(IoOperation& op) {
  return reinterpret_cast<OVERLAPPED*>(&op.overlapped);
}

}  // namespace

// One AcceptEx in flight: the socket it fills and the room for the addresses it writes.
struct Acceptor::Slot {
  IoOperation op;
  Acceptor* owner = nullptr;
  SocketHandle accepted = kNoSocket;
  char addresses[2 * kAddressRoom];
};

Listener::~Listener() {
  if (fd_ != kNoSocket) ::closesocket(fd_);
  if (winsock_started_) ::WSACleanup();
}

std::string Listener::open(std::string_view address) {
  if (!winsock_started_) {
    WSADATA data;
    if (int err = ::WSAStartup(MAKEWORD(2, 2), &data)) return "socket: " + reason(err);
    winsock_started_ = true;
  }
  ListenAddress where;
  std::string error;
  if (!parse_address(address, where, error)) return error;

  int family = where.storage.ss_family;
  SocketHandle fd = new_socket(family);
  if (fd == kNoSocket && where.any && ::WSAGetLastError() == WSAEAFNOSUPPORT) {
    fall_back_to_ipv4_any(where);  // no IPv6 on this system
    fd = new_socket(AF_INET);
  }
  if (fd == kNoSocket) return "socket: " + reason(::WSAGetLastError());
  // Windows lets SO_REUSEADDR take a port another program is listening on; exclusive use
  // answers "address in use" as Linux does.
  BOOL one = TRUE;
  DWORD zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
               sizeof one);
  if (where.storage.ss_family == AF_INET6 && where.any)
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&zero), sizeof zero);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&where.storage), where.length) != 0) {
    int err = ::WSAGetLastError();
    ::closesocket(fd);
    return "bind: " + reason(err);
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int err = ::WSAGetLastError();
    ::closesocket(fd);
    return "listen: " + reason(err);
  }
  fd_ = fd;
  family_ = where.storage.ss_family;
  local_address_ = describe_local(fd, port_);
  return {};
}

Acceptor::Acceptor(Loop& loop, const Listener& listener, AcceptEvents events)
    : loop_(loop), listener_(listener), events_(std::move(events)) {}

Acceptor::~Acceptor() = default;

// Posts on the loop's list of operations, so it runs before the loop does or on its thread, as
// the server does it.
bool Acceptor::start() {
  if (!loop_.add_listener(listener_.native())) return false;
  loop_.hold_while(listener_.accepts_reaching_port_);
  for (int i = 0; i < kAcceptsInFlight; ++i) {
    slots_.push_back(std::make_unique<Slot>());
    slots_.back()->owner = this;
  }
  // After a failure the rest wait for the pause it began, as the failed one does.
  bool paused = false;
  for (auto& slot : slots_) {
    if (paused) {
      idle_slots_.push_back(slot.get());
      continue;
    }
    paused = !post(*slot);
  }
  return true;
}

bool Acceptor::post(Slot& slot) {
  if (loop_.stopping()) return false;
  slot.accepted = new_socket(listener_.family_);
  if (slot.accepted == kNoSocket) {
    failure(slot, ::WSAGetLastError(), "WSASocket");
    return false;
  }
  slot.op = IoOperation{};
  slot.op.owner = &slot;
  slot.op.complete = accepted;
  slot.op.reaching_port = &listener_.accepts_reaching_port_;
  listener_.accepts_reaching_port_.fetch_add(1);
  // Recorded before it starts: the shared listener's completions reach one loop's port, and
  // that loop's thread may take this one before AcceptEx has even returned here.
  loop_.expect(listener_.native(), slot.op);
  DWORD received = 0;
  if (::AcceptEx(listener_.native(), slot.accepted, slot.addresses, 0, kAddressRoom, kAddressRoom,
                 &received, overlapped_of(slot.op)) ||
      ::WSAGetLastError() == ERROR_IO_PENDING)
    return true;
  int err = ::WSAGetLastError();
  loop_.forget(slot.op);
  listener_.accepts_reaching_port_.fetch_sub(1);
  ::closesocket(std::exchange(slot.accepted, kNoSocket));
  failure(slot, err, "AcceptEx");
  return false;
}

void Acceptor::accepted(Loop& loop, IoOperation& op) {
  auto& slot = *static_cast<Slot*>(op.owner);
  Acceptor& a = *slot.owner;
  SocketHandle s = std::exchange(slot.accepted, kNoSocket);
  if (loop.stopping()) {
    ::closesocket(s);
    return;
  }
  if (op.error != 0) {
    ::closesocket(s);
    if (!client_left_before_accept(int(op.error)))
      return a.failure(slot, int(op.error), "AcceptEx");
    // A failure to post again pauses; the slot starts again when the pause ends.
    [[maybe_unused]] bool posted = a.post(slot);
    return;
  }
  a.pause_ = milliseconds(0);
  SocketHandle listening = a.listener_.native();
  ::setsockopt(s, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, reinterpret_cast<const char*>(&listening),
               sizeof listening);
  BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  a.events_.connection(s);
  // A failure here pauses; the slot starts again when the pause ends.
  [[maybe_unused]] bool posted = a.post(slot);
}

void Acceptor::failure(Slot& slot, int err, const char* call) {
  std::string text = "accept tcp " + listener_.local_address() + ": " + call + ": " + reason(err);
  if (!temporary_accept_failure(err)) {
    events_.failed(text);
    return;
  }
  idle_slots_.push_back(&slot);
  if (idle_slots_.size() > 1) return;  // a pause is running already
  pause_ = next_accept_pause(pause_);
  events_.pausing(text, pause_);
  loop_.after(pause_, resume, this);
}

void Acceptor::resume(void* self) {
  auto& a = *static_cast<Acceptor*>(self);
  std::vector<Slot*> idle;
  idle.swap(a.idle_slots_);
  for (size_t i = 0; i < idle.size(); ++i) {
    if (!a.post(*idle[i])) {
      // Paused again: the slots not yet tried wait with the one that failed.
      a.idle_slots_.insert(a.idle_slots_.end(), idle.begin() + long(i) + 1, idle.end());
      return;
    }
  }
}

}  // namespace net
