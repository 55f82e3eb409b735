/*
 * Runs one delivery and exits with the status it returns.
 */
#include "send/delivery.h"

int main(int argc, char** argv) { return run_delivery(argc, argv); }
