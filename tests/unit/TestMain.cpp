#include <QCoreApplication>
#include <gtest/gtest.h>

#include "RTL.Thread.h"

#include <cstdio>
#include <unistd.h>

// Threads hand work to the GUI thread through the application's event loop, so every test
// program owns an application object on its main thread.
int main(int argc, char** argv)
{
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // Threads that free themselves (mail, update check) finish before the process ends; a probe
  // still running ends with it, as in the program, past the static destructors it might reach.
  if (!TThread::WaitForSelfFreeing(10000)) {
    std::fflush(nullptr);
    _exit(result);
  }
  return result;
}
