/*
 * Hands the command line to Run, whose result becomes the exit status.
 */
#include "entry/entry.h"

int main(int argc, char** argv) { return zelvora::entry::Run(argc, argv); }
