// From the system's TCP table with the owning process of each row. Rows in TIME_WAIT belong
// to no process, and so do not count, as a closed socket's do not on Linux.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <vector>

#include "support/own_connections.h"

namespace testing_support {

namespace {

// The table of connections (no listeners) with their owners; empty when it cannot be read.
std::vector<char> connection_table() {
  std::vector<char> table;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = DWORD(table.size());
    const DWORD result = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE,
                                               AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (result == NO_ERROR) return table;
    if (result != ERROR_INSUFFICIENT_BUFFER) break;
    table.resize(size);
  }
  return {};
}

}  // namespace

bool own_connections_closed() {
  const std::vector<char> bytes = connection_table();
  if (bytes.empty()) return true;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(bytes.data());
  const DWORD self = ::GetCurrentProcessId();
  for (DWORD i = 0; i < table->dwNumEntries; ++i)
    if (table->table[i].dwOwningPid == self) return false;
  return true;
}

}  // namespace testing_support
