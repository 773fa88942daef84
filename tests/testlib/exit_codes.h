// Every exit code the program defines: its own endings and the I/O results.
#pragma once

#include <set>

#include "platform/platform.h"
#include "support/halt.h"

namespace corvelan::testing {

inline const std::set<int> ProgramExitCodes = {
    exit_code::Normal,      exit_code::HelpLeft,  exit_code::HelpRedirected, exit_code::Fatal,
    exit_code::OutOfMemory, exit_code::CtrlBreak, io::FileNotFound,          io::PathNotFound,
    io::TooManyOpenFiles,   io::AccessDenied,     io::InvalidHandle,         io::DiskReadError,
    io::DiskWriteError,     io::WriteProtected};

}  // namespace corvelan::testing
