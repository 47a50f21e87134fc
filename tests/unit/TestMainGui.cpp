#include <QApplication>
#include <gtest/gtest.h>

#include "RTL.Thread.h"

#include <cstdio>
#include <unistd.h>
#include <cstdlib>

int main(int argc, char** argv)
{
  // Widgets tests run without a display unless one is asked for.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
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
