// Shared test fixtures, each in a header of its own, gathered for the suites that use many:
// an in-process server on an ephemeral port, raw socket clients and a small response reader,
// temporary folders, open-descriptor counts, and waiting for a state instead of sleeping. On
// Linux also the kernel's view of connections.
#pragma once

#include "support/client_connection.h"
#include "support/client_socket.h"
#include "support/descriptor_count.h"
#include "support/fresh_connection.h"
#include "support/printable.h"
#include "support/request_text.h"
#include "support/response.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/wait_until.h"
#ifndef _WIN32
#include "support/kernel_probes.h"
#endif
