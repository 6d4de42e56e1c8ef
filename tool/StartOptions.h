// Command-line option of printer-tool.
#pragma once

// True when one of argv[1] .. argv[argc-1] is "-hide" in any letter case.
bool CheckIsHide(int argc, char** argv);
