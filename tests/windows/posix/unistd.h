// MinGW's unistd.h, and the page-size query the shared test helpers make through sysconf.
#pragma once

#include_next <unistd.h>

#include <windows.h>

#define _SC_PAGESIZE 30

inline long sysconf(int name) {
  if (name != _SC_PAGESIZE) return -1;
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return long(info.dwPageSize);
}
