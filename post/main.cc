/*
 * Hands the command line to run_poster(), whose result becomes the exit status.
 */
#include "post/poster.h"

int main(int argc, char** argv) { return run_poster(argc, argv); }
