// The application with stand-in bridges, for tests of the process as a whole (service mode, stop by
// signal) before the real bridge is part of the build.
#include "app/Application.h"
#include "tests/app/StandInBridge.h"

int main(int argc, char** argv) { return ovt::runProcess(argc, argv, testsupport::standInFactory()); }
