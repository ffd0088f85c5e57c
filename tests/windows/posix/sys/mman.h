// The few memory-mapping calls the shared test helpers use, over VirtualAlloc, so they build
// unchanged for Windows. Anonymous private mappings only; test code, never the server's.
#pragma once

#include <windows.h>

#include <cstddef>

#define PROT_NONE 0
#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_PRIVATE 2
#define MAP_ANONYMOUS 0x20
#define MAP_FAILED (reinterpret_cast<void*>(-1))

inline void* mmap(void*, std::size_t length, int, int, int, long) {
  void* p = ::VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  return p != nullptr ? p : MAP_FAILED;
}

inline int munmap(void* address, std::size_t) {
  return ::VirtualFree(address, 0, MEM_RELEASE) ? 0 : -1;
}

inline int mprotect(void* address, std::size_t length, int protection) {
  const DWORD wanted = protection == PROT_NONE   ? PAGE_NOACCESS
                       : protection & PROT_WRITE ? PAGE_READWRITE
                                                 : PAGE_READONLY;
  DWORD previous = 0;
  return ::VirtualProtect(address, length, wanted, &previous) ? 0 : -1;
}
