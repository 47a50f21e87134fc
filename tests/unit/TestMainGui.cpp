#include <QApplication>
#include <gtest/gtest.h>

#include "RTL.Thread.h"
#include "Wait.h"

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
