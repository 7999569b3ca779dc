// fnstand-cli trace as a user runs it: a file in, the TLV pane's text out as UTF-8 on stdout, a
// clear message on stderr and a non-zero exit for a bad or cut file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/json_schema.h"
#include "tlv/json_value.h"
#include "tlv/trace_support.h"

using namespace fnstand::trace_test;

namespace {

// Runs the built fnstand-cli through a shell and compares its exit status, stdout and stderr with
// fixed texts and golden files. The fixture keeps a scratch directory into which the tests put
// their binary inputs, and its run helper turns one argument string into one command and hands
// back what came out. Inputs are mostly derived from golden hex dumps: taken whole, sliced, or
// with a few bytes changed. The tables of cases write their files while the table is being built,
// so the inputs exist before the first command starts.
struct CliRun {
  // Stays -1 when the command could not be started or did not exit normally, so it can't be
  // mistaken for a status the tests expect (0, 1 or 2).
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Makes one shell word of any text. Inside single quotes the shell leaves everything alone except
// the quote itself, so each one closes the string, adds an escaped quote and opens it again: a'b
// becomes 'a'\''b'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class CliTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    // Within one process the tests run in turn, and each removes the directory when it ends.
    dir_ = std::filesystem::path(FNSTAND_BINARY_DIR) / "tests" / "cli" /
           ("trace-work-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The binary bytes of a golden hex dump in a file of their own.
  std::string binary(const std::string& name, const Bytes& bytes) {
    // The name is the whole identity of the file: a second call with the same name in one test
    // replaces the contents, and the returned path is not yet quoted for the shell.
    const std::string path = (dir_ / name).string();
    write_file(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }
  static Bytes golden_bytes(const std::string& name) {
    std::string text;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and can't stand
    // in a function that returns one. A missing file is recorded as a failure and the function
    // carries on.
    EXPECT_TRUE(read_file(golden_path(name + ".hex"), text)) << name;
    return from_hex(text);
  }
  static std::string golden_trace(const std::string& name) {
    std::string text;
    EXPECT_TRUE(read_file(golden_path(name + ".trace"), text)) << name;
    return text;
  }

  // `before` goes in front of the program in the shell's command line (a pipe into it).
  CliRun run(const std::string& args, const std::string& before = "") {
    // One file serves all the runs of a test. The shell truncates it at the start of each command,
    // so it has to be read back before the next run.
    const std::string err_path = (dir_ / "stderr").string();
    // `args` goes to the shell as it stands, which lets a caller write a redirection such as "- <
    // file"; paths in it must therefore be quoted by the caller. The 2> belongs to the last
    // command of a pipeline, so the stderr of a `cat` in `before` is not captured.
    const std::string command = before + quoted(std::string(FNSTAND_BINARY_DIR) + "/cli/fnstand-cli") +
                                " trace " + args + " 2>" + quoted(err_path);
    CliRun r;
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
      ADD_FAILURE() << "cannot run " << command;
      return r;
    }
    // Stdout is read to its end before pclose: closing the pipe early could stop the program with
    // SIGPIPE while it still writes, and change its exit status.
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    // The status is the shell's, which for a pipeline is that of the last command, here
    // fnstand-cli.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    read_file(err_path, r.err);
    return r;
  }

  std::filesystem::path dir_;
};

// Printed ahead of the trace when the input starts with the transport header. The golden message
// is 30 bytes of this header followed by the 531 body bytes the dump announces, and other tests
// rely on both numbers.
const std::string kTransportDump =
    "\n"
    "Транспортный заголовок:\n"
    "Сигнатура:          2A08410A\n"
    "Версия S-протокола: 81A2\n"
    "Версия P-протокола: 120\n"
    "Номер ФН:           9999078900012345\n"
    "Размер тела:        531\n"
    "Флаги:              14\n"
    "Проверочный код:    00\n"
    "\n";
const std::string kFormatError = "Ошибка формата TLV структуры! (457)";

}  // namespace

TEST_F(CliTrace, GoldenFilesAsBinaryAndAsHexDumps) {
  struct Case {
    const char* name;
    std::string args;
    int exit_code;
    std::string out;
    // Searched for, not compared. An empty string is found in any text, so for the successful
    // cases this check proves nothing and the separate test for an empty stderr does the work.
    std::string err;  // a part of stderr
  };
  const Bytes message = golden_bytes("ofd_message");
  const Case cases[] = {
      {"one document", quoted(binary("receipt.tlv", golden_bytes("receipt"))), 0, golden_trace("receipt"),
       ""},
      {"hex dump", "--hex " + quoted(golden_path("registration.hex")), 0, golden_trace("registration"), ""},
      {"documents back to back", quoted(binary("shift.tlv", golden_bytes("shift_documents"))), 0,
       golden_trace("shift_documents"), ""},
      {"message behind its transport header", quoted(binary("message.mem", message)), 0,
       kTransportDump + golden_trace("ofd_message"), ""},
      {"message without transport header",
       quoted(binary("bare.mem", Bytes(message.begin() + 30, message.end()))), 0, golden_trace("ofd_message"),
       ""},
      {"cut document", "--hex " + quoted(golden_path("receipt_cut.hex")), 1, "", kFormatError},
      {"cut TLV file keeps the records before the cut",
       "--hex " + quoted(golden_path("shift_documents_cut.hex")), 1, golden_trace("shift_documents_cut"),
       kFormatError},
      {"record of no document type", "--hex " + quoted(golden_path("shift_documents_bad_type.hex")), 1,
       golden_trace("shift_documents_bad_type"), kFormatError},
      {"item past its receipt", "--hex " + quoted(golden_path("receipt_item_oversized.hex")), 1,
       golden_trace("receipt_item_oversized"), "(342)"},
      {"cut message", "--hex " + quoted(golden_path("ofd_message_cut.hex")), 1,
       kTransportDump + golden_trace("ofd_message_cut"), kFormatError},
  };
  for (const Case& c : cases) {
    const CliRun r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.err;
    // Compared in full for the failing cases too: what was traced before the error must still
    // reach stdout. Only the cut single document expects nothing there.
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(r.err, "") << c.name;
    }
  }
}

TEST_F(CliTrace, KindsAndPaneLines) {
  // Plain elements with no container: traced at the top level.
  const Bytes plain = cat({element(1040, {7, 0, 0, 0}), element(1055, {1})});
  // The values are little-endian: 7, 0, 0, 0 is the INT32 7. The same text is expected whether the
  // kind is found from the contents or given with --as block.
  const std::string plain_text =
      "tag [1040] INT32 = <7> \"порядковый номер фискального документа\" \n"
      "tag [1055] BYTE = <1> \"применяемая система налогообложения\" \n";
  CliRun r = run(quoted(binary("plain.bin", plain)));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, plain_text);
  r = run("--as block " + quoted(binary("plain.bin", plain)));
  EXPECT_EQ(r.out, plain_text);

  // A long ARRAY continues on the next pane line once the line has passed 120 characters.
  Bytes value(60);
  // The bytes run from a0 to af and start over, so a piece that is lost, doubled or moved at the
  // line break shows in the comparison.
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(0xA0 + i % 16);
  // The piece that arrives while the line is past 120 characters is the line's last.
  std::string first = "tag [1500] ARRAY[60] ", second;
  bool closed = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x ", value[i]);
    if (closed) {
      second += b;
    } else {
      // The length is tested before the piece is added, so the piece that finds the line too long
      // still goes on it. After 33 pieces the line has 21 + 99 = 120 characters, which is not past
      // the limit; the 34th makes it 123, the 35th sees that, is added and closes the line at 126.
      // Byte 35, an a3, starts the second line.
      closed = first.size() > 120;
      first += b;
    }
  }
  r = run(quoted(binary("long.bin", element(1500, value))));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Checks the test's own arithmetic: 21 characters of prefix and 35 pieces of three. Without it a
  // mistake in the loop above would only show as a puzzling difference in the output.
  EXPECT_EQ(first.size(), 21u + 35 * 3);
  EXPECT_EQ(r.out, first + "\n" + second + " \"неизвестный тег\" \n");
}

TEST_F(CliTrace, BadFilesAndArguments) {
  Bytes message = golden_bytes("ofd_message");
  // The bare message, without its 30-byte transport header. Offset 8 is the byte that the header
  // dump prints as the protection flags, and 0x99 there makes the program report the message as
  // encrypted.
  Bytes encrypted(message.begin() + 30, message.end());
  encrypted[8] = 0x99;
  Bytes announces_more = message;
  // Bytes 24 and 25 of the transport header hold the body size, low byte first: 0x0300 is 768,
  // while 531 bytes really follow.
  announces_more[24] = 0x00;
  announces_more[25] = 0x03;  // 768 body bytes
  struct Case {
    const char* name;
    std::string args;
    // 1 means the input was refused, 2 that the command line was. The usage cases name files that
    // need not exist, such as x, a and b, since the arguments are rejected first.
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
      {"missing file", quoted((dir_ / "absent.tlv").string()), 1, "Нет доступа к файлу!"},
      {"empty file", quoted(binary("empty.tlv", {})), 1, "the file is empty"},
      {"empty hex dump", "--hex " + quoted(binary("empty.hex", text_bytes("# nothing\n"))), 1,
       "the file is empty"},
      {"not a hex dump", "--hex " + quoted(binary("bad.hex", text_bytes("03 00 zz"))), 1,
       "not a hex digit at line 1"},
      {"half a byte", "--hex " + quoted(binary("half.hex", text_bytes("03 0"))), 1, "half a byte"},
      {"message too short", "--as message " + quoted(binary("short.mem", Bytes(20, 0xA5))), 1,
       "Ошибка размера файла!"},
      {"not a message type", "--as message " + quoted(binary("type.mem", Bytes(40, 0x11))), 1,
       "Ошибка формата файла!"},
      {"encrypted message", quoted(binary("enc.mem", encrypted)), 1, "сообщение зашифровано!"},
      {"transport header announces more", quoted(binary("more.mem", announces_more)), 1,
       "announces 768 body bytes, the file holds 531"},
      {"transport header cut short", quoted(binary("th.mem", Bytes(message.begin(), message.begin() + 20))),
       1, "transport header cut short"},
      {"no file", "", 2, "usage:"},
      {"unknown kind", "--as nothing x", 2, "unknown kind nothing"},
      {"two files", "a b", 2, "unexpected argument b"},
  };
  for (const Case& c : cases) {
    const CliRun r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
  }
  // A damaged body still traces, with a warning about its CRC.
  Bytes damaged = message;
  // Offset 100 lies well past the 30 bytes of transport header, so the flipped bit changes the
  // body and leaves the announced size as it was. The mismatch is a warning only: the exit status
  // stays 0.
  damaged[100] ^= 0x01;
  const CliRun d = run(quoted(binary("damaged.mem", damaged)));
  EXPECT_EQ(d.exit_code, 0) << d.err;
  EXPECT_NE(d.err.find("CRC-16 does not match"), std::string::npos) << d.err;
  EXPECT_NE(d.out.find("tag [0003]"), std::string::npos);

  // The encrypted message still shows its header.
  const CliRun r = run(quoted(binary("enc.mem", encrypted)));
  EXPECT_NE(r.out.find("Флаги к.защиты:      99 (с шифрацией)"), std::string::npos) << r.out;
  // The header is readable without the key but the body is not, so no element may be printed from
  // it.
  EXPECT_EQ(r.out.find("tag ["), std::string::npos);
}

// Inputs that are not regular files are refused by what they are, before they are opened: a
// FIFO without a writer held the command for ever. "-" reads standard input, a pipe included.
TEST_F(CliTrace, StandardInputAndPathsThatAreNoFiles) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir_ / "folder").string();
  std::filesystem::create_directories(folder);
  struct Case {
    const char* name;
    std::string args;
    std::string err;
  };
  // The messages start with ": " because the path comes before them; the device case spells out
  // the path as well.
  const Case cases[] = {
      {"FIFO", quoted(fifo), ": a FIFO, not a regular file"},
      {"FIFO as a hex dump", "--hex " + quoted(fifo), ": a FIFO, not a regular file"},
      {"directory", quoted(folder), ": a directory, not a regular file"},
      {"device", "/dev/null", "/dev/null: a character device, not a regular file"},
  };
  for (const Case& c : cases) {
    // The time limit only keeps a regression from holding the suite; nothing is timed.
    const CliRun r = run(c.args, "timeout 60 ");
    // If the time limit does expire, `timeout` exits with 124, so a command that hangs fails here
    // instead of passing as a refusal.
    EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
  }

  const std::string receipt = binary("receipt.tlv", golden_bytes("receipt"));
  // The first round has nothing in front and gives the receipt by redirection, so standard input
  // is a regular file; the second pipes it in through `cat`. Both must give the same trace.
  for (const std::string& before : {std::string(), "cat " + quoted(receipt) + " | "}) {
    const std::string args = before.empty() ? "- < " + quoted(receipt) : std::string("-");
    const CliRun r = run(args, before);
    EXPECT_EQ(r.exit_code, 0) << args << ": " << r.err;
    EXPECT_EQ(r.out, golden_trace("receipt")) << args;
    EXPECT_EQ(r.err, "") << args;
  }
  const CliRun hex = run("--hex - < " + quoted(golden_path("registration.hex")));
  EXPECT_EQ(hex.exit_code, 0) << hex.err;
  EXPECT_EQ(hex.out, golden_trace("registration"));
  const CliRun empty = run("- < /dev/null");
  EXPECT_EQ(empty.exit_code, 1);
  // As standard input /dev/null is accepted and found empty, whereas the same device named as a
  // path is refused for its type. The message uses "-" as the name of the input.
  EXPECT_NE(empty.err.find("trace: -: the file is empty"), std::string::npos) << empty.err;
}

// Files that hold less than they should: too short for one TLV header whatever kind they are
// read as, and a bare message shorter or longer than its header's length (which counts the
// header). Each traced nothing, or not all of it, and exited 0.
TEST_F(CliTrace, FilesShorterThanWhatTheyHold) {
  const Bytes message = golden_bytes("ofd_message");
  const Bytes bare(message.begin() + 30, message.end());
  // The first 32 bytes are the message header alone. It still announces 531 bytes, header
  // included, so the file is 499 short; the other variant, with four bytes appended, holds 535.
  Bytes header_only(bare.begin(), bare.begin() + 32);
  Bytes with_tail = bare;
  with_tail.insert(with_tail.end(), {0, 0, 0, 0});
  struct Case {
    const char* name;
    std::string args;
    std::string err;
  };
  // Shared ending of the messages; the cases add the count in front, which also checks "1 byte"
  // against "2 bytes".
  const std::string short_text = ", fewer than a TLV header (4)";
  const Case cases[] = {
      {"3 bytes as a block", "--as block " + quoted(binary("b3", {0x1F, 0x04, 0x01})),
       "holds 3 bytes" + short_text},
      {"1 byte as a block", "--as block " + quoted(binary("b1", {0x1F})), "holds 1 byte" + short_text},
      {"2 bytes as documents", "--as documents " + quoted(binary("d2", {0x02, 0x00})),
       "holds 2 bytes" + short_text},
      {"3 bytes as documents", "--as documents " + quoted(binary("d3", {0x05, 0x00, 0x08})),
       "holds 3 bytes" + short_text},
      {"2 bytes taken for documents", quoted(binary("a2", {0x02, 0x00})), "holds 2 bytes" + short_text},
      {"3 bytes taken for documents", quoted(binary("a3", {0x03, 0x00, 0x10})), "holds 3 bytes" + short_text},
      {"1 byte", quoted(binary("a1", {0x03})), "holds 1 byte" + short_text},
      {"3 bytes as a document", "--as document " + quoted(binary("c3", {0x03, 0x00, 0x10})),
       "holds 3 bytes" + short_text},
      {"message header alone", quoted(binary("header.mem", header_only)),
       "the message header announces 531 bytes, the file holds 32"},
      {"message header alone, as a message", "--as message " + quoted(binary("header.mem", header_only)),
       "the message header announces 531 bytes, the file holds 32"},
      {"message with bytes after it", "--as message " + quoted(binary("tail.mem", with_tail)),
       "the message header announces 531 bytes, the file holds 535"},
  };
  for (const Case& c : cases) {
    const CliRun r = run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
  }
  // A cut block read as one: what came before the cut is traced, then the error.
  const CliRun cut = run("--as block " + quoted(binary("cut", {0x37, 0x04, 0x01, 0x00, 0x01, 0x1F, 0x04})));
  // The seven bytes pass the four-byte minimum. 37 04 01 00 01 is tag 0x0437 = 1079 with length 1
  // and value 1; 1F 04 then begins tag 1055 but ends before its length, which gives error 457.
  EXPECT_EQ(cut.exit_code, 1) << cut.err;
  EXPECT_NE(cut.out.find("tag [1079]"), std::string::npos) << cut.out;
  EXPECT_NE(cut.err.find("(457)"), std::string::npos) << cut.err;
}

// --json: each document one JSON object a line, valid against the schema in docs/; a file with
// no document in it, or a damaged one, is refused with nothing on stdout.
TEST_F(CliTrace, DocumentsAsJson) {
  fnstand::testing::JsonSchema schema;
  std::string error;
  // Fatal, since without the schema none of the validations below would mean anything.
  ASSERT_TRUE(schema.load(std::string(FNSTAND_SOURCE_DIR) + "/docs/document-json.schema.json", error))
      << error;
  const Bytes message = golden_bytes("ofd_message");
  struct Case {
    const char* name;
    std::string args;
    // In the order of the file, so the comparison catches a document that is missing, repeated or
    // out of place.
    std::vector<std::string> documents;  // the names of the objects, one a line
  };
  const Case cases[] = {
      {"one document", quoted(binary("receipt.tlv", golden_bytes("receipt"))), {"receipt"}},
      {"hex dump", "--hex " + quoted(golden_path("registration.hex")), {"fiscalReport"}},
      {"documents back to back",
       "--as documents " + quoted(binary("shift.tlv", golden_bytes("shift_documents"))),
       {"fiscalReport", "openShift", "receipt", "closeShift"}},
      {"message behind its transport header", quoted(binary("message.mem", message)), {"receipt"}},
      {"message without transport header",
       quoted(binary("bare.mem", Bytes(message.begin() + 30, message.end()))),
       {"receipt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun r = run("--json " + c.args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> names;
    // Start of the line being read. It moves past each newline found, and the search ends when no
    // newline is left.
    std::size_t from = 0;
    for (std::size_t end = r.out.find('\n'); end != std::string::npos; end = r.out.find('\n', from)) {
      fnstand::JsonValue v;
      ASSERT_TRUE(fnstand::parse_json(r.out.substr(from, end - from), v)) << r.out;
      EXPECT_EQ(schema.validate(v), "") << r.out;
      // Each object wraps its document in a single member whose name is the kind of document; the
      // size is checked before that member is read.
      ASSERT_EQ(v.members.size(), 1u);
      names.push_back(v.members[0].first);
      from = end + 1;
    }
    // Text after the last newline is never parsed by the loop. It would leave `from` short of the
    // end, so this is what catches an unfinished line.
    EXPECT_EQ(from, r.out.size()) << "a line without its end";
    EXPECT_EQ(names, c.documents);
  }
  const std::pair<const char*, std::string> refused[] = {
      {"a block of elements", "--as block " + quoted(binary("plain.bin", element(1040, {7, 0, 0, 0})))},
      {"a cut document", "--hex " + quoted(golden_path("receipt_cut.hex"))},
      {"an item past its receipt", "--hex " + quoted(golden_path("receipt_item_oversized.hex"))},
      {"a cut file of documents", "--as documents --hex " + quoted(golden_path("shift_documents_cut.hex"))},
  };
  for (const auto& [name, args] : refused) {
    SCOPED_TRACE(name);
    const CliRun r = run("--json " + args);
    EXPECT_EQ(r.exit_code, 1);
    // Stricter than the plain trace. The oversized item and the cut file of documents print the
    // part before the error there; with --json even the documents that were whole are held back.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
}
