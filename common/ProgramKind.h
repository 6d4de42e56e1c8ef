// Which variant of the KZ reply decoding and state mapping to use: the service's build
// and the tool's build of the decoder differ there. Every decoder is given the variant
// explicitly by the code that creates it. The tool's variant is the reading the desktop
// shows; printer-service reads its replies that way too, so that its journal and its
// poll cadence follow what the table shows.
#pragma once

enum class ProgramKind
{
    Service,
    Tool
};
