#include <QCoreApplication>
#include <gtest/gtest.h>

// Threads hand work to the GUI thread through the application's event loop, so every test
// program owns an application object on its main thread.
int main(int argc, char** argv)
{
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
