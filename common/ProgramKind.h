// Which program's variant of the KZ reply decoding and state mapping to use: the
// service's and the tool's builds of the decoder differ there. Every decoder is given
// the variant explicitly by the code that creates it.
#pragma once

enum class ProgramKind
{
    Service,
    Tool
};
