#include <QCoreApplication>
#include <gtest/gtest.h>

#include "RTL.Thread.h"
#include "Wait.h"

#include <cstdio>
#include <unistd.h>

// Threads hand work to the GUI thread through the application's event loop, so every test
// program owns an application object on its main thread.
int main(int argc, char** argv)
{
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // Every thread that frees itself, a probe as well, is gone before the process ends, so the static
  // destructors run and LeakSanitizer checks the whole program; one still running after its owner
  // has gone is a fault of its own.
  if (!TestSupport::WaitUntil([] { return TThread::WaitForSelfFreeing(0); }, 30000)) {
    std::fprintf(stderr, "A self-freeing thread is still running 30 s after the tests.\n");
    std::fflush(nullptr);
    _exit(1);
  }
  return result;
}
