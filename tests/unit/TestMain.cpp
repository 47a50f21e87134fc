#include <QCoreApplication>
#include <gtest/gtest.h>

#include "RTL.Thread.h"

// Threads hand work to the GUI thread through the application's event loop, so every test
// program owns an application object on its main thread.
int main(int argc, char** argv)
{
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // Threads that free themselves (mail, update check, probes) finish before the process ends.
  TThread::WaitForSelfFreeing(10000);
  return result;
}
