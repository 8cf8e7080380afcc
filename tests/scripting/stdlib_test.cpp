// The standard library's parts that reach outside the script: string lists on files and routines
// bound from shared libraries.
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ondavera::pascal::testing {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "stdlib_test_XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
};

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(StringListFiles, SaveAndLoadUtf8LinesAndKeepAByteOrderMark) {
    TempFolder folder;
    const std::string plain = (folder.path / "plain.txt").string();
    const std::string marked = (folder.path / "marked.txt").string();
    const std::string copy = (folder.path / "copy.txt").string();
    WriteBytes(marked, "\xEF\xBB\xBF" "Caf\xC3\xA9=1\nna\xC3\xAFve=2\n");
    const std::vector<std::string> lines = RunScriptText(R"(var L, M: TStringList; S: TMemoryStream;
begin
  L := TStringList.Create;
  L.Add('Grüße');
  L.Add('');
  L.Add('Ωmega=ω');
  L.SaveToFile(')" + plain + R"(');
  M := TStringList.Create;
  M.LoadFromFile(')" + plain + R"(');
  Emit(IntToStr(M.Count) + ' ' + M[0] + ' [' + M[1] + '] ' + M.Values['Ωmega'] + ' ' + IntToStr(Length(M[0])));
  M.LoadFromFile(')" + marked + R"(');
  Emit(IntToStr(M.Count) + ' ' + M.Names[0] + ' ' + M.Values['naïve']);
  M.SaveToFile(')" + copy + R"(');
  S := TMemoryStream.Create;
  S.LoadFromFile(')" + marked + R"(');
  Emit(IntToStr(S.Size));
  M.Free;
  L.Free;
end.)");
    // "Grüße" is 7 bytes in UTF-8; the byte order mark is no part of the first name
    EXPECT_EQ(lines, (std::vector<std::string>{"3 Grüße [] ω 7", "2 Café 2", "20"}));
    EXPECT_EQ(ReadBytes(plain), "Gr\xC3\xBC\xC3\x9F" "e\r\n\r\n\xCE\xA9mega=\xCF\x89\r\n");
    EXPECT_EQ(ReadBytes(copy), "\xEF\xBB\xBF" "Caf\xC3\xA9=1\r\nna\xC3\xAFve=2\r\n");
}

TEST(StringListFiles, AMissingFileOrFolderRaisesNamingIt) {
    TempFolder folder;
    const std::string missing = (folder.path / "missing.txt").string();
    const std::string unwritable = (folder.path / "no" / "such.txt").string();
    const std::vector<std::string> lines = RunScriptText(R"(var L: TStringList;
begin
  L := TStringList.Create;
  try
    L.LoadFromFile(')" + missing + R"(');
  except
    on E: Exception do Emit(E.Message);
  end;
  L.SaveToFile(')" + unwritable + R"(');
end.)");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Cannot open file \"" + missing + "\". No such file or directory",
                         "raises (9,3) Cannot create file \"" + unwritable + "\". No such file or directory"}));
}

// A file stream works on the file itself: what it writes is there at once, a stream opened for
// reading writes nothing, an exclusive opening waits for no one and a missing file is named.
TEST(FileStreams, WriteSeekReadCopyAndShareOnTheFile) {
    TempFolder folder;
    const std::string path = (folder.path / "data.bin").string();
    const std::string missing = (folder.path / "none.bin").string();
    const std::vector<std::string> lines = RunScriptText(R"(var F, G, H: TFileStream; M: TMemoryStream; S: string;
begin
  F := TFileStream.Create(')" + path + R"(', fmCreate);
  Emit(IntToStr(F.Write('hello world', 11)) + ' ' + IntToStr(F.Position) + ' ' + IntToStr(F.Size));
  F.Position := 6;
  F.Write('there', 5);
  F.Seek(-5, soEnd);
  F.Read(S, 100);
  Emit(S + ' ' + IntToStr(F.Position));
  F.Free;
  G := TFileStream.Create(')" + path + R"(', fmOpenRead or fmShareDenyWrite);
  Emit(IntToStr(G.Write('x', 1)) + ' ' + IntToStr(G.Position));
  M := TMemoryStream.Create;
  M.CopyFrom(G, 0);
  Emit(IntToStr(M.Size) + ' ' + IntToStr(G.Position));
  try
    H := TFileStream.Create(')" + path + R"(', fmOpenReadWrite or fmShareExclusive);
  except
    on E: Exception do Emit(E.Message);
  end;
  G.Free;
  H := TFileStream.Create(')" + path + R"(', fmOpenReadWrite or fmShareExclusive);
  H.SetSize(5);
  H.Seek(0, soEnd);
  H.Write('!', 1);
  Emit(IntToStr(H.Size) + ' ' + H.FileName);
  H.Free;
  try
    F := TFileStream.Create(')" + missing + R"(', fmOpenRead);
  except
    on E: Exception do Emit(E.Message);
  end;
end.)");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "11 11 11", "there 11", "0 0", "11 11",
                         "Cannot open file \"" + path + "\". Resource temporarily unavailable", "6 " + path,
                         "Cannot open file \"" + missing + "\". No such file or directory"}));
    EXPECT_EQ(ReadBytes(path), "hello!");
}

// fmCreate starts the file over, however long it was; a stream opened for reading refuses
// WriteString (a TStringStream's, reached through a TStream), CopyFrom and a string list's
// SaveToStream with an error, and the file keeps its bytes.
TEST(FileStreams, CreateEmptiesALongerFileAndAReadOnlyStreamRaisesOnWrites) {
    TempFolder folder;
    const std::string path = (folder.path / "long.txt").string();
    WriteBytes(path, "a much longer text that was there before");
    const std::vector<std::string> lines = RunScriptText(R"(var F: TFileStream; S: TStream; M: TMemoryStream; L: TStringList;
begin
  F := TFileStream.Create(')" + path + R"(', fmCreate);
  Emit(IntToStr(F.Size));
  F.Write('short', 5);
  F.Free;
  F := TFileStream.Create(')" + path + R"(', fmOpenRead);
  S := F;
  try
    TStringStream(S).WriteString('xy');
    Emit('wrote');
  except
    on E: Exception do Emit(E.Message + ' ' + IntToStr(F.Position));
  end;
  M := TMemoryStream.Create;
  M.Write('copied', 6);
  try
    F.CopyFrom(M, 0);
    Emit('copied');
  except
    on E: Exception do Emit(E.Message + ' ' + IntToStr(F.Size));
  end;
  L := TStringList.Create;
  L.Add('line');
  try
    L.SaveToStream(F);
    Emit('saved');
  except
    on E: Exception do Emit(E.Message);
  end;
  L.Free;
  M.Free;
  F.Free;
end.)");
    EXPECT_EQ(lines, (std::vector<std::string>{"0", "Stream write error 0", "Stream write error 5", "Stream write error"}));
    EXPECT_EQ(ReadBytes(path), "short");
}

// Size is written as SetSize does it, on each kind of stream, through a TStream too: shorter
// cuts the bytes, longer pads with zero bytes; a file stream then stands at the new end, a
// memory or string stream keeps its position unless it was past the end. A file opened for
// reading cannot change its size and says so; the file keeps its bytes.
TEST(FileStreams, SizeIsWrittenOnEveryStreamThatCanChangeIt) {
    TempFolder folder;
    const std::string path = (folder.path / "sized.bin").string();
    const std::vector<std::string> lines = RunScriptText(R"(var F: TFileStream; M: TMemoryStream; S: TStringStream;
  T: TStream;
begin
  F := TFileStream.Create(')" + path + R"(', fmCreate);
  F.Write('hello world', 11);
  F.Size := 7;
  Emit(IntToStr(F.Size) + ' ' + IntToStr(F.Position));
  T := F;
  T.Size := 9;
  Emit(IntToStr(F.Size) + ' ' + IntToStr(F.Position));
  F.Free;
  M := TMemoryStream.Create;
  M.Write('abcdef', 6);
  M.Size := 2;
  Emit(IntToStr(M.Size) + ' ' + IntToStr(M.Position));
  S := TStringStream.Create('radio');
  S.Size := 3;
  Emit(S.DataString + ' ' + IntToStr(S.Size));
  S.Size := 5;
  Emit(IntToStr(Length(S.DataString)) + ' ' + IntToStr(Ord(S.DataString[5])));
  F := TFileStream.Create(')" + path + R"(', fmOpenRead);
  try
    F.Size := 1;
  except
    on E: Exception do Emit(E.Message + ' ' + IntToStr(F.Size));
  end;
  try
    F.SetSize(1);
  except
    on E: Exception do Emit(E.Message);
  end;
  F.Free;
end.)");
    const std::string readOnly = "Cannot change the size of file \"" + path + "\": it is open for reading only";
    EXPECT_EQ(lines,
              (std::vector<std::string>{"7 7", "9 9", "2 2", "rad 3", "5 0", readOnly + " 9", readOnly}));
    EXPECT_EQ(ReadBytes(path), std::string("hello w\0\0", 9));
}

// A file trimmed from its start and written on grows at its new end, by Size := and by SetSize
// alike; a memory stream written on after SetSize still writes at its position.
TEST(FileStreams, AFileTrimmedBySizeIsWrittenOnAtItsNewEnd) {
    TempFolder folder;
    const std::string path = (folder.path / "trimmed.bin").string();
    const std::string other = (folder.path / "set.bin").string();
    const std::vector<std::string> lines = RunScriptText(R"(var F: TFileStream; M: TMemoryStream; S: string;
begin
  F := TFileStream.Create(')" + path + R"(', fmCreate);
  F.Write('HEADER and a body', 17);
  F.Position := 0;
  F.Size := 6;
  F.Write('!!', 2);
  F.Free;
  F := TFileStream.Create(')" + other + R"(', fmCreate);
  F.Write('HEADER and a body', 17);
  F.Position := 2;
  F.SetSize(6);
  F.Write('??', 2);
  F.Free;
  M := TMemoryStream.Create;
  M.Write('HEADER and a body', 17);
  M.Position := 0;
  M.SetSize(6);
  M.Write('!!', 2);
  M.Position := 0;
  SetLength(S, M.Size);
  M.Read(S, M.Size);
  Emit(S);
  M.Free;
end.)");
    EXPECT_EQ(ReadBytes(path), "HEADER!!");
    EXPECT_EQ(ReadBytes(other), "HEADER??");
    EXPECT_EQ(lines, std::vector<std::string>{"!!ADER"});
}

// What lists and streams hold counts against a script's memory bound as its strings do: filling
// one stops the script with "Out of memory", and emptying it gives the room back.
TEST(StandardClasses, ListsAndStreamsAreWithinTheMemoryBound) {
    const struct {
        const char* what;
        const char* body;
    } cases[] = {
        {"a string list", "while True do L.Add(StringOfChar('x', 1000));"},
        {"a string list's values", "i := 0; while True do begin Inc(i); L.Values[IntToStr(i)] := StringOfChar('v', 1000); end;"},
        {"an object list", "while True do Items.Add(L);"},
        {"a memory stream", "while True do M.Write(StringOfChar('x', 1000), 1000);"},
        {"a stream's size", "M.SetSize(100000000);"},
        {"a long StringOfChar", "s := StringOfChar('x', 1000000000);"},
        {"a long DupeString", "s := DupeString('ab', 500000000);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        TestHost host;
        host.Install(script);
        ASSERT_TRUE(script.Compile(std::string("var L: TStringList; Items: TList; M: TMemoryStream; s: string; i: Integer;\n"
                                               "begin\n  L := TStringList.Create;\n  Items := TList.Create;\n"
                                               "  M := TMemoryStream.Create;\n  ") +
                                   c.body + "\nend."))
            << script.compiler().MessageText();
        script.SetMemoryLimit(2u << 20);
        std::string error = "no error";
        try {
            script.Execute();
        } catch (const RunError& e) {
            error = e.text;
        }
        EXPECT_EQ(error, "Out of memory");
    }
    Script script;
    TestHost host;
    host.Install(script);
    ASSERT_TRUE(script.Compile(R"(var L: TStringList; M: TMemoryStream; i, j: Integer;
begin
  L := TStringList.Create;
  M := TMemoryStream.Create;
  for i := 1 to 30 do begin
    L.Clear;
    M.Clear;
    for j := 1 to 1000 do begin
      L.Add(StringOfChar('x', 1000));
      M.Write(StringOfChar('y', 500), 500);
    end;
    while L.Count > 0 do L.Delete(0);
  end;
  Emit('filled 30 times');
end.)"));
    script.SetMemoryLimit(4u << 20);
    script.Execute();
    EXPECT_EQ(host.lines, std::vector<std::string>{"filled 30 times"});
}

TEST(ExternalRoutines, CallCLibraryFunctionsWithIntegersRealsAndStrings) {
    setenv("ONDAVERA_STDLIB_TEST", "from the host", 1);
    const std::vector<std::string> lines = RunScriptText(R"(
function strlen(s: PAnsiChar): NativeInt; cdecl; external 'libc.so.6';
function CLength(const s: string): Int64; cdecl; external 'libc.so.6' name 'strlen';
function labs(v: Int64): Int64; cdecl; external 'libc.so.6';
function cos(x: Double): Double; cdecl; external 'libm.so.6';
function getenv(name: PAnsiChar): PAnsiChar; cdecl; external 'libc.so.6';
function toupper(c: Integer): Integer; cdecl; external 'libc.so.6';
function Upper(c: Integer): Integer; external 'toupper@libc.so.6 cdecl';
begin
  Emit(IntToStr(strlen('hello')) + ' ' + IntToStr(CLength('')) + ' ' + IntToStr(strlen('Grüße')));
  Emit(IntToStr(labs(-5000000000)) + ' ' + FloatToStr(cos(0)) + ' ' + Chr(toupper(Ord('q'))) + Chr(Upper(Ord('r'))));
  Emit(getenv('ONDAVERA_STDLIB_TEST') + '|' + getenv('ONDAVERA_STDLIB_TEST_UNSET') + '|');
end.)");
    unsetenv("ONDAVERA_STDLIB_TEST");
    EXPECT_EQ(lines, (std::vector<std::string>{"5 0 7", "5000000000 1 QR", "from the host||"}));
}

TEST(ExternalRoutines, AMissingSymbolOrLibraryOrAnUnsafeParameterRaisesNamingIt) {
    const std::vector<std::string> lines = RunScriptText(R"(
function NoSuch(v: Integer): Integer; cdecl; external 'libc.so.6' name 'ondavera_no_such_symbol';
function Missing: Integer; external 'libondavera_missing.so.1';
procedure Fill(var v: Integer); external 'libc.so.6' name 'srand';
var n: Integer;
begin
  try
    NoSuch(1);
  except
    on E: Exception do Emit(E.Message);
  end;
  try
    Fill(n);
  except
    on E: Exception do Emit(E.Message);
  end;
  Missing;
end.)");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "External function 'ondavera_no_such_symbol' not found in 'libc.so.6'");
    EXPECT_EQ(lines[1], "External routine 'Fill' cannot take a var or out parameter");
    EXPECT_EQ(lines[2].rfind("raises (17,3) External library 'libondavera_missing.so.1' cannot be loaded", 0), 0u)
        << lines[2];
}

} // namespace
} // namespace ondavera::pascal::testing
