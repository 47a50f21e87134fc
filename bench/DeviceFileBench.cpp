// What a device list file of any shape costs the import: files up to the size limit that are all
// items, all attributes, all depth, all comments or one huge token, and the largest lists that
// are imported (the most devices; the most comment text, in ASCII and in Chinese). Each file is
// imported by the device manager into a fresh store, in a child process of its own: the time, what
// came of it, and the process's peak resident memory.
//
//   DeviceFileBench [name ...]      (no name: every shape)
#include "BenchSupport.h"
#include "Core.Database.h"
#include "Core.DeviceList.h"
#include "GUI.DeviceListFile.h"
#include "GUI.DeviceManager.h"
#include "GUI.Modal.h"

#include <QApplication>
#include <QElapsedTimer>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using BenchSupport::InChild;
using BenchSupport::PeakRssMb;

namespace {

// Leaves 4,096 bytes below MaxDeviceFileSize for the last part and the closing tags written after
// the final size check, so the shapes that stop on Full stay within the limit.
constexpr std::int64_t Full = MaxDeviceFileSize - 4096;

// Writes the file through a large buffer.
class TOut
{
public:
  explicit TOut(const fs::path& File) : FFile(File, std::ios::binary) {}
  // Writes what is left in the buffer. main scopes each TOut in a block, so the file is complete
  // before its size is read.
  ~TOut() { Flush(); }
  TOut& operator<<(const std::string& Text)
  {
    FBuffer += Text;
    // Counts every byte handed in, whether flushed or not, so Size() is the file's length so far
    // and the shapes stop on it.
    FSize += std::int64_t(Text.size());
    // Writes to the stream only once more than 4 MiB (1 << 22 bytes) has gathered.
    if (FBuffer.size() > (1 << 22))
      Flush();
    return *this;
  }
  std::int64_t Size() const { return FSize; }

private:
  void Flush()
  {
    FFile.write(FBuffer.data(), std::streamsize(FBuffer.size()));
    FBuffer.clear();
  }
  std::ofstream FFile;
  std::string FBuffer;
  std::int64_t FSize = 0;
};

// Twelve hex digits: "02" followed by I + 1 in ten digits. For example, I = 0 gives "020000000001"
// and I = 255 gives "020000000100", so each item gets its own address.
std::string Mac(std::int64_t I)
{
  char Text[24];
  std::snprintf(Text, sizeof Text, "02%010llX", static_cast<unsigned long long>(I + 1));
  return Text;
}

// Items of the form Item<n> with Body after HWAddr, until the file is Limit bytes or Count items.
void Items(TOut& Out, std::int64_t Limit, std::int64_t Count, const std::string& Body)
{
  // The Cache element carries the requested Count even when Limit ends the loop sooner.
  Out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CONFIG>\n  <Cache Count=\"" + std::to_string(Count) + "\">";
  // The size is checked before each item, so the last item may cross Limit by up to one item's
  // length.
  for (std::int64_t I = 0; I < Count && Out.Size() < Limit; ++I)
    Out << "\n    <Item" + std::to_string(I) + " HWAddr=\"" + Mac(I) + "\"" + Body + "/>";
  Out << "\n  </Cache>\n</CONFIG>\n";
}

// Adds Part only while Part and Tail together still fit below Limit. For example, with Limit 100,
// Head 8, Part 4 and Tail 9, parts are added while the size is below 87. The size stops at 88 and
// the file ends at 97.
void Repeat(TOut& Out, const std::string& Head, const std::string& Part, const std::string& Tail, std::int64_t Limit)
{
  Out << Head;
  while (Out.Size() + std::int64_t(Part.size() + Tail.size()) < Limit)
    Out << Part;
  Out << Tail;
}

// Name picks the shape from the command line and names its file, What is printed beside it, and
// Make writes the content.
struct TShape
{
  const char* Name;
  const char* What;
  std::function<void(TOut&)> Make;
};

const std::vector<TShape>& Shapes()
{
  // Built once, on the first call.
  static const std::vector<TShape> List = {
      {"minimal-items", "256 MiB of minimal items (<Item1 HWAddr=\"...\"/>)",
       [](TOut& Out) {
         Out << "<CONFIG><Cache Count=\"99999999\">";
         for (std::int64_t I = 0; Out.Size() < Full; ++I)
           Out << "<Item" + std::to_string(I) + " HWAddr=\"" + Mac(I) + "\"/>";
         Out << "</Cache></CONFIG>";
       }},
      {"attributes-41000", "one element with 41,000 attributes (400 KB)",
       [](TOut& Out) {
         Out << "<CONFIG a0=\"\"";
         for (int I = 1; I < 41000; ++I)
           Out << " a" + std::to_string(I) + "=\"\"";
         Out << "/>";
       }},
      {"nested-9m", "9 million nested elements (63 MB)",
       [](TOut& Out) {
         // All openings come before all closings, so the depth reaches 9 million.
         for (int I = 0; I < 9'000'000; ++I)
           Out << "<a>";
         for (int I = 0; I < 9'000'000; ++I)
           Out << "</a>";
       }},
      {"long-names", "elements open at once up to the depth limit, each with a name of 4,000 characters",
       [](TOut& Out) {
         const std::string Name(4000, 'n');
         // One element for each allowed level, none of them closed. The index appended to each
         // name makes the names differ.
         for (int I = 0; I < TDeviceFileLimits().Xml.Depth; ++I)
           Out << "<" + Name + std::to_string(I) + ">";
       }},
      {"elements", "256 MiB of empty elements", [](TOut& Out) { Repeat(Out, "<CONFIG>", "<a/>", "</CONFIG>", Full); }},
      {"comments", "256 MiB of empty comments", [](TOut& Out) { Repeat(Out, "<CONFIG>", "<!---->", "</CONFIG>", Full); }},
      {"one-comment", "one comment of 256 MiB",
       [](TOut& Out) { Repeat(Out, "<CONFIG><!--", std::string(4096, 'c'), "--></CONFIG>", Full); }},
      {"one-value", "one attribute value of 256 MiB",
       [](TOut& Out) { Repeat(Out, "<CONFIG a=\"", std::string(4096, 'v'), "\"/>", Full); }},
      {"text-runs", "256 MiB of text in runs of 1 MiB, within every limit",
       [](TOut& Out) { Repeat(Out, "<CONFIG>", "<t>" + std::string((1 << 20) - 8, 't') + "</t>", "</CONFIG>", Full); }},
      {"attributes-256", "elements of 256 attributes up to the limit of parts",
       [](TOut& Out) {
         std::string Element = "<e";
         for (int I = 0; I < 256; ++I)
           Element += " a" + std::to_string(I) + "=\"" + std::to_string(I) + "\"";
         Element += "/>";
         Out << "<CONFIG>";
         for (int I = 0; I < 7700; ++I)
           Out << Element;
         Out << "</CONFIG>";
       }},
      {"devices-200000", "200,000 devices, the most a file may list",
       [](TOut& Out) {
         // With the limit at MaxDeviceFileSize, the item count is what ends this file.
         Items(Out, MaxDeviceFileSize, 200'000,
               " Known=\"True\" Comment=\"Office printer\" LastSeen=\"2026-12-01T10:00:00.000Z\"");
       }},
      {"devices-200001", "200,001 devices, one more than a file may list",
       [](TOut& Out) { Items(Out, MaxDeviceFileSize, 200'001, " Known=\"True\" Comment=\"Office printer\""); }},
      {"ascii-comments", "256 MiB of comments of 4,096 ASCII characters",
       [](TOut& Out) { Items(Out, Full - 16384, 200'000, " Comment=\"" + std::string(MaxCommentLength, 'x') + "\""); }},
      {"chinese-comments", "256 MiB of comments of 4,096 Chinese characters",
       [](TOut& Out) {
         // MaxCommentLength repetitions of a three-byte sequence, so each comment holds three
         // times the bytes of the ASCII shape's.
         std::string Comment;
         for (int I = 0; I < MaxCommentLength; ++I)
           Comment += "\xE4\xB8\xAD";
         // The 16 KiB under Full leaves room for the one item that may cross the limit and for the
         // closing tags.
         Items(Out, Full - 16384, 200'000, " Comment=\"" + Comment + "\"");
       }},
  };
  return List;
}

// The import into a fresh store, as the device manager runs it.
void Import(const fs::path& Folder, const fs::path& File)
{
  // Points the configuration and data folders into Folder, so Database() opens a fresh store
  // there. This must happen before QApplication and Database() are created.
  setenv("XDG_CONFIG_HOME", Folder.c_str(), 1);
  setenv("XDG_DATA_HOME", (Folder / "data").c_str(), 1);
  // The last argument 0 keeps a platform the caller already chose; otherwise offscreen lets this
  // run without a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int Argc = 1;
  char Name[] = "DeviceFileBench";
  char* Argv[] = {Name, nullptr};
  QApplication App(Argc, Argv);
  TModalHooksScope Hooks;
  Database();
  DeviceList().LoadFromDatabase();
  auto Form = std::make_unique<TfmDeviceManager>(nullptr);
  // Taken after the store and the form exist, so the two figures show what the import itself adds
  // to the peak.
  const double Before = PeakRssMb();
  QElapsedTimer T;
  T.start();
  std::string Outcome;
  try {
    Outcome = std::to_string(Form->ImportFromXml(QString::fromStdString(File.string())).Imported) + " devices imported";
  } catch (const std::exception& E) {
    // First drops the "refused: " just added, up to the first ": ". It then cuts the file's path
    // and the one character after it, when the path occurs in the message.
    Outcome = std::string("refused: ") + E.what();
    Outcome.erase(0, Outcome.find(": ") + 2);
    if (const auto At = Outcome.find(File.string()); At != std::string::npos)
      Outcome.erase(At, File.string().size() + 1);
  }
  std::printf("  %.1f s, peak memory %.0f MB (%.0f MB before the import): %s\n", double(T.nsecsElapsed()) / 1e9,
              PeakRssMb(), Before, Outcome.c_str());
  std::fflush(stdout);
  // Frees the form, the list and then the database, in the reverse of the order they were created.
  Form.reset();
  FreeDeviceList();
  FreeDatabase();
}

} // namespace

int main(int argc, char** argv)
{
  // An empty list means every shape.
  const std::vector<std::string> Wanted(argv + 1, argv + argc);
  // Named by process id, so runs at the same time use different folders.
  const fs::path Root = fs::temp_directory_path() / ("corvane-devicefile-" + std::to_string(::getpid()));
  bool Ok = true;
  for (const TShape& Shape : Shapes()) {
    if (!Wanted.empty() && std::find(Wanted.begin(), Wanted.end(), Shape.Name) == Wanted.end())
      continue;
    // Created again for each shape, because remove_all below deletes Root after each one.
    fs::create_directories(Root / "store");
    const fs::path File = Root / (std::string(Shape.Name) + ".xml");
    {
      TOut Out(File);
      Shape.Make(Out);
    }
    std::printf("%s: %s, %.1f MB\n", Shape.Name, Shape.What, double(fs::file_size(File)) / 1e6);
    // InChild runs first, so every shape is imported even after a failure, and Ok stays false once
    // any child fails.
    Ok = InChild([&] { Import(Root / "store", File); }) && Ok;
    std::error_code Ec;
    // The error_code form keeps a failed removal from throwing.
    fs::remove_all(Root, Ec);
  }
  return Ok ? 0 : 1;
}
