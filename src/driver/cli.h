// Command line and dispatch: the four commands, their options, the usage
// text and the exit status. The only unit that knows about arguments.
#pragma once

// Runs one command line; returns the exit status (0 or 1).
int run_command_line(int argc, char** argv);

void print_usage();
