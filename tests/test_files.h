#pragma once

// Gathers the test support headers, for tests that want all of them.
#include "child_process.h"
#include "error_of.h"
#include "fifo_threads.h"
#include "file_bytes.h"
#include "loaded_pictures.h"
#include "ras_builders.h"
#include "syscall_filters.h"
#include "temp_dir.h"
