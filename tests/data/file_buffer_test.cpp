// Loading files by name: loose files before archives, names as the scripts
// write them, the load slots, and reading from a loaded file.
#include <cstring>

#include "data_test_support.h"

using namespace datatest;

namespace {

class FileLoadTest : public ScratchDir {
protected:
    // An archive "nyx.dat" in the scratch directory, mounted.
    void mount_archive(const std::vector<std::pair<std::string, Bytes>>& entries,
                       const char* name = "nyx.dat") {
        Bytes a;
        for (const auto& [entry_name, data] : entries) {
            append(a, local_record({.name = entry_name, .data = data}));
        }
        append(a, directory_and_end({}));
        write_file(path(name), a);
        ASSERT_NE(archive_mount(name, 0), nullptr);
    }
};

// ---- Lookup ----------------------------------------------------------------

TEST_F(FileLoadTest, ScriptNamesFindEntriesWhateverTheirSeparatorsAndCase) {
    mount_archive({{"SCR/Script.SQP", bytes_of("timeline")}, {"tex\\Wood.tex", bytes_of("wood")}});
    const char* names[] = {"scr\\script.sqp", "scr/script.sqp", "SCR\\SCRIPT.SQP"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(load(name), bytes_of("timeline"));
        EXPECT_EQ(archive_error(), 0);
    }
    EXPECT_EQ(load("TEX/WOOD.TEX"), bytes_of("wood"));
    // Only letters and separators are made alike.
    const char* misses[] = {".\\scr\\script.sqp", "scr\\\\script.sqp", "scr\\script.sqp ", "script.sqp"};
    for (const char* name : misses) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(load(name).empty());
        EXPECT_EQ(archive_error(), 2);
    }
}

TEST_F(FileLoadTest, LooseFileOverridesTheArchive) {
    mount_archive({{"scr/script.sqp", bytes_of("from the archive")}});
    write_file(path("scr/script.sqp"), bytes_of("loose"));
    EXPECT_EQ(load("scr\\script.sqp"), bytes_of("loose"));
    // An empty loose file still wins.
    write_file(path("scr/script.sqp"), {});
    EXPECT_TRUE(load("scr\\script.sqp").empty());
    EXPECT_EQ(archive_error(), 0);
}

TEST_F(FileLoadTest, LooseNamesIgnoreCaseComponentByComponent) {
    write_file(path("Scr/Sub/Script.SQP"), bytes_of("disk"));
    EXPECT_EQ(file_disk_path("scr\\SUB\\script.sqp"), "Scr/Sub/Script.SQP");
    EXPECT_EQ(load("scr\\sub\\script.sqp"), bytes_of("disk"));
    // A leading ".\" and doubled separators are the same place on disk.
    EXPECT_EQ(load(".\\SCR\\\\sub/script.sqp"), bytes_of("disk"));
    // A name may pass through ".." as long as it stays inside.
    EXPECT_EQ(load("scr\\..\\SCR\\sub\\script.sqp"), bytes_of("disk"));
}

// Names come from content files, and content may be hostile: a loose file
// is looked up only inside the data directory (the working directory). A
// name that leaves it, from the root, by "..", or through a link that points
// out, is not on disk; the archives are still searched for it. Names and
// links that end inside work.
TEST_F(FileLoadTest, NamesThatLeaveTheDataDirectoryAreNotOnDisk) {
    namespace fs = std::filesystem;
    // The data directory is "show"; "secret.txt" lies beside it.
    write_file(path("secret.txt"), bytes_of("secret"));
    write_file(path("show/inside.txt"), bytes_of("inside"));
    write_file(path("show/sub/x.txt"), bytes_of("x"));
    mount_archive({{"../secret.txt", bytes_of("archived")}}, "show/nyx.dat");
    fs::create_symlink(path("secret.txt"), path("show/out.txt"));
    fs::create_symlink(dir_, path("show/outdir"));
    fs::create_symlink("inside.txt", path("show/in.txt"));
    fs::create_symlink(path("show/sub"), path("show/indir"));
    fs::current_path(path("show"));

    const struct {
        std::string name;
        std::string disk;    // what file_disk_path finds, or "" for nothing
        const char* loaded;  // what loading the name gives ("" for nothing)
    } cases[] = {
        {"../secret.txt", "", "archived"},
        {"..\\SECRET.TXT", "", "archived"},
        {"sub/../../secret.txt", "", ""},
        {"./../secret.txt", "", ""},
        {(dir_ / "secret.txt").string(), "", ""},
        {"\\" + (dir_ / "secret.txt").string().substr(1), "", ""},
        {(dir_ / "show" / "INSIDE.TXT").string(), (dir_ / "show" / "inside.txt").string(), "inside"},
        {"out.txt", "", ""},
        {"OUTDIR/secret.txt", "", ""},
        // Out and back in: the file itself lies inside.
        {"outdir/show/inside.txt", "outdir/show/inside.txt", "inside"},
        {"inside.txt", "inside.txt", "inside"},
        {"IN.TXT", "in.txt", "inside"},
        {"indir\\X.TXT", "indir/x.txt", "x"},
        {"sub/../inside.txt", "sub/../inside.txt", "inside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file_disk_path(c.name), c.disk);
        EXPECT_EQ(load(c.name), bytes_of(c.loaded));
        EXPECT_EQ(archive_error(), *c.loaded ? 0 : archive_err_not_found);
    }
}

TEST_F(FileLoadTest, ExactSpellingWinsAmongCaseVariants) {
    write_file(path("a.txt"), bytes_of("lower"));
    write_file(path("A.TXT"), bytes_of("upper"));
    write_file(path("B.txt"), bytes_of("b mixed"));
    write_file(path("b.TXT"), bytes_of("b other"));
    EXPECT_EQ(load("a.txt"), bytes_of("lower"));
    EXPECT_EQ(load("A.TXT"), bytes_of("upper"));
    // Neither spelled so: the first in byte order.
    EXPECT_EQ(load("b.txt"), bytes_of("b mixed"));
}

TEST_F(FileLoadTest, DirectoriesAndHiddenFilesAreNotLooseFiles) {
    mount_archive({{"scr/script.sqp", bytes_of("archive")}, {"scr/.hidden", bytes_of("archived hidden")}});
    std::filesystem::create_directories(path("scr/script.sqp"));
    write_file(path("scr/.hidden"), bytes_of("on disk"));
    EXPECT_EQ(load("scr\\script.sqp"), bytes_of("archive"));
    EXPECT_EQ(load("scr\\.hidden"), bytes_of("archived hidden"));
    // A case variant that is a regular file still counts.
    write_file(path("scr/SCRIPT.SQP"), bytes_of("variant"));
    EXPECT_EQ(load("scr\\script.sqp"), bytes_of("variant"));
}

TEST_F(FileLoadTest, ArchiveNameIsFoundLikeALooseFile) {
    Bytes a = local_record({.name = "a.txt", .data = bytes_of("in NYX.DAT")});
    append(a, directory_and_end({}));
    write_file(path("Data/NYX.DAT"), a);
    ASSERT_NE(archive_mount("data\\nyx.dat", 0), nullptr);
    EXPECT_EQ(load("a.txt"), bytes_of("in NYX.DAT"));
}

TEST_F(FileLoadTest, ArchivesAreSearchedInMountOrder) {
    mount_archive({{"a.txt", bytes_of("first")}}, "one.dat");
    mount_archive({{"A.TXT", bytes_of("second")}, {"b.txt", bytes_of("only in two")}}, "two.dat");
    EXPECT_EQ(load("a.txt"), bytes_of("first"));
    EXPECT_EQ(load("b.txt"), bytes_of("only in two"));
}

TEST_F(FileLoadTest, MissingFilesLoadEmpty) {
    FileBuffer buf;
    file_load(buf, "nothing.here");
    EXPECT_EQ(archive_error(), 2);
    EXPECT_EQ(buf.pos, buf.end);
    file_close(buf);
    mount_archive({{"zero", {}}});
    file_load(buf, "zero");
    EXPECT_EQ(archive_error(), 0);
    EXPECT_EQ(buf.pos, buf.end);
    file_close(buf);
    write_file(path("zero.disk"), {});
    file_load(buf, "zero.disk");
    EXPECT_EQ(buf.pos, buf.end);
    file_close(buf);
}

// ---- Slots -----------------------------------------------------------------

TEST_F(FileLoadTest, SlotsFollowTheNestingOfLoads) {
    write_file(path("one"), text_bytes(3000000, 1));  // larger than a slot
    write_file(path("two"), text_bytes(2000000, 2));
    write_file(path("three"), bytes_of("3"));
    FileBuffer one, two, three;
    file_load(one, "one");
    EXPECT_EQ(one.pos, 0);
    EXPECT_EQ(one.end, 3000000);
    file_load(two, "two");
    EXPECT_EQ(two.pos, 1250000);
    EXPECT_EQ(two.end, 1250000 + 2000000);
    // A third nested load goes after the first as well; each file keeps its
    // own bytes.
    file_load(three, "three");
    EXPECT_EQ(three.pos, 1250000);
    EXPECT_EQ(loaded_bytes(one), text_bytes(3000000, 1));
    EXPECT_EQ(loaded_bytes(two), text_bytes(2000000, 2));
    EXPECT_EQ(loaded_bytes(three), bytes_of("3"));
    file_close(three);
    EXPECT_EQ(file_next_slot_start(), 1250000);
    file_close(two);
    EXPECT_EQ(file_next_slot_start(), 0);
    file_close(one);
    EXPECT_EQ(file_next_slot_start(), 0);

    // Closing once frees the second slot, closing again the first.
    file_load(one, "one");
    file_load(two, "two");
    file_close(two);
    file_load(two, "three");
    EXPECT_EQ(two.pos, 1250000);
    file_close(two);
    file_close(one);
    file_load(one, "three");
    EXPECT_EQ(one.pos, 0);
    file_close(one);
}

TEST_F(FileLoadTest, ReleasingTheAreaFreesBothSlots) {
    FileBuffer a, b;
    file_load_bytes(a, bytes_of("a"));
    file_load_bytes(b, bytes_of("b"));
    file_area_release();
    EXPECT_EQ(file_next_slot_start(), 0);
    // The loaded bytes stay with their buffers.
    EXPECT_EQ(loaded_bytes(b), bytes_of("b"));
}

// ---- Reading ---------------------------------------------------------------

TEST_F(FileLoadTest, FileReadCopiesAndAdvancesWithZerosOutsideTheFile) {
    FileBuffer buf;
    file_load_bytes(buf, bytes_of("ABCDEFGH"));
    uint8_t out[6];
    file_read(buf, out, 3);
    EXPECT_EQ(std::memcmp(out, "ABC", 3), 0);
    EXPECT_EQ(buf.pos, buf.start + 3);
    buf.pos = buf.start + 6;
    std::memset(out, 0x55, sizeof out);
    file_read(buf, out, 6);
    const uint8_t expected[6] = {'G', 'H', 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out, expected, 6), 0);
    EXPECT_EQ(buf.pos, buf.start + 12);
    // Before the start (a loader's jump gone wrong).
    buf.pos = buf.start - 2;
    file_read(buf, out, 4);
    const uint8_t before[4] = {0, 0, 'A', 'B'};
    EXPECT_EQ(std::memcmp(out, before, 4), 0);
    // Nothing for a count of zero or less.
    const int32_t pos = buf.pos;
    file_read(buf, out, 0);
    file_read(buf, out, -5);
    EXPECT_EQ(buf.pos, pos);
    // A jump far past the end stays an exhausted buffer.
    buf.pos = INT32_MAX - 2;
    file_read(buf, out, 6);
    EXPECT_EQ(buf.pos, INT32_MAX);
    EXPECT_GE(buf.pos, buf.end);
    file_close(buf);
}

TEST_F(FileLoadTest, FileReadLineSplitsAtCarriageReturns) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> lines;  // until the buffer is exhausted
    };
    const std::string long_line(300, 'x');
    const Case cases[] = {
        {"last line without an end", "AB\r\nC", {"AB", "C"}},
        {"lone LF stays", "A\nB\r\nC\r\n", {"A\nB", "C"}},
        {"empty lines", "\r\n\r\nX\r\n", {"", "", "X"}},
        {"CR at the very end", "AB\r", {"AB"}},
        {"CR eats the next byte whatever it is", "AB\rCD\r\n", {"AB", "D"}},
        {"long line in pieces", long_line + "\r\nY", {std::string(255, 'x'), std::string(45, 'x'), "Y"}},
        {"255 bytes then CR", std::string(255, 'y') + "\r\nZ", {std::string(255, 'y'), "", "Z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileBuffer buf;
        file_load_bytes(buf, bytes_of(c.text));
        std::vector<std::string> got;
        while (buf.pos < buf.end) got.push_back(file_read_line(buf));
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(file_read_line(buf), "");
        file_close(buf);
    }
}

TEST_F(FileLoadTest, FileRemainingFollowsThePosition) {
    FileBuffer buf;
    file_load_bytes(buf, bytes_of("0123456789"));
    buf.pos += 4;
    EXPECT_EQ(loaded_bytes(buf), bytes_of("456789"));
    buf.pos = buf.end;
    EXPECT_TRUE(file_remaining(buf).empty());
    buf.pos = buf.start - 1;
    EXPECT_TRUE(file_remaining(buf).empty());
    FileBuffer never_loaded;
    EXPECT_TRUE(file_remaining(never_loaded).empty());
    file_close(buf);
}

TEST_F(FileLoadTest, HeaderIsTheFirst36BytesPaddedWithZeros) {
    write_file(path("long.img"), text_bytes(100, 3));
    write_file(path("short.img"), bytes_of("tiny"));
    std::array<uint8_t, file_header_size> header{};
    file_read_header("LONG.IMG", header);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), text_bytes(100, 3).begin()));
    header.fill(0x55);
    file_read_header("short.img", header);
    std::array<uint8_t, file_header_size> expected{'t', 'i', 'n', 'y'};
    EXPECT_EQ(header, expected);
    header.fill(0x55);
    file_read_header("missing.img", header);
    EXPECT_EQ(header, (std::array<uint8_t, file_header_size>{}));
    EXPECT_EQ(file_next_slot_start(), 0);
}

}  // namespace
