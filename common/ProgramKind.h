// Which of the two programs this process is. The shared code differs between
// printer-service and printer-tool in a few places (KZ decoding and state mapping,
// the enType default, log directory and prefix, scratch paths); each main() sets
// the kind once before anything else runs.
#pragma once

enum class ProgramKind
{
    Service,
    Tool
};

void SetProgramKind(ProgramKind kind);
ProgramKind CurrentProgramKind();
