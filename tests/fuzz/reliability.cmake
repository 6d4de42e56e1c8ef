# Parsers of the CUPS files and the files that printer-tool reads.
varnik_add_fuzzer(fuzz_printers_conf SOURCES fuzz_printers_conf.cpp LIBS varnik_service)
varnik_add_fuzzer(fuzz_ppd_model SOURCES fuzz_ppd_model.cpp LIBS varnik_service)
varnik_add_fuzzer(fuzz_tool_list_file SOURCES fuzz_tool_list_file.cpp LIBS varnik_tool)
varnik_add_fuzzer(fuzz_tool_status_file SOURCES fuzz_tool_status_file.cpp LIBS varnik_tool)
# The queue name in a printer URI that the scheduler sends with each job.
varnik_add_fuzzer(fuzz_printer_uri SOURCES fuzz_printer_uri.cpp LIBS varnik_cupsclient)
