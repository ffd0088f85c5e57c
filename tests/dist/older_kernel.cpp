// Runs a program as an older kernel would: the calls Linux added after 3.16 that a static
// binary of ours makes, getrandom (3.17), rseq (4.18) and clone3 (5.3), fail with ENOSYS, as
// they do where the kernel lacks them, through a seccomp filter set before the exec.
//
//   older_kernel PROGRAM [ARGUMENT...]
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "older_kernel knows the system call numbers of x86-64 and arm64 only"
#endif

constexpr unsigned kMissing[] = {SYS_getrandom, SYS_rseq, SYS_clone3};
constexpr unsigned short kMissingCount = sizeof kMissing / sizeof kMissing[0];

sock_filter statement(unsigned short code, unsigned k) {
  return BPF_STMT(code, k);
}
sock_filter jump_if_equal(unsigned k, unsigned char if_true) {
  return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, if_true, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: older_kernel PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  // Another architecture's calls pass untouched; for ours, each missing call jumps to the
  // ENOSYS answer at the end.
  sock_filter program[4 + kMissingCount + 2];
  unsigned short n = 0;
  program[n++] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  program[n++] = jump_if_equal(kArch, 1);
  program[n++] = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  program[n++] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  for (unsigned short i = 0; i < kMissingCount; ++i)
    program[n++] = jump_if_equal(kMissing[i], (unsigned char)(kMissingCount - i));
  program[n++] = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  program[n++] = statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS);
  sock_fprog filter{.len = n, .filter = program};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    std::fprintf(stderr, "older_kernel: seccomp: %s\n", std::strerror(errno));
    return 1;
  }
  ::execvp(argv[1], argv + 1);
  std::fprintf(stderr, "older_kernel: %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
