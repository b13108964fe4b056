// qavo: the user's command-line tool.
#include "cli/tool_main.h"

int main(int argc, char** argv) { return qavo::cli::RunTool(qavo::cli::CliType::USER, argc, argv); }
