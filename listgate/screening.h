// listgate confirm, allow, deny and held: the state of grp2lst's
// screening (grp2lst/screen.h), read and changed in its store.
#pragma once

// Each takes the program's arguments as main() got them, argv[1] the
// command, and gives the exit status.
int run_confirm(int argc, char** argv);
int run_allow_or_deny(int argc, char** argv);
int run_held(int argc, char** argv);
