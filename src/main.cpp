/*
 * Feeds the process's arguments to the command and returns its concluded status.
 */
#include "Quellmar.h"

int main(int argc, char** argv) {
    return ConcludeRun(RunQuellmar(GetProcessArguments(argc, argv)));
}
