#include <QApplication>
#include <gtest/gtest.h>

#include "RTL.Thread.h"
#include <cstdlib>

int main(int argc, char** argv)
{
  // Widgets tests run without a display unless one is asked for.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // Threads that free themselves (mail, update check, probes) finish before the process ends.
  TThread::WaitForSelfFreeing(10000);
  return result;
}
