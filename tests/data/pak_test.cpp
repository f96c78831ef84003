// The archive writer behind "kelp pak build", and the "kelp pak" command
// itself, run in-process.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "data/archive_local.h"
#include "data_test_support.h"
#include "kelp.h"

namespace kelp {
// The table is a function-local static, so it is built on first use, even when a registration runs
// during static initialization. kelp_pak looks up "pak" in it by name.
std::vector<Command>& test_command_table();
}

using namespace datatest;

namespace {

// The tests write through path("a.dat") and then mount plain "a.dat", so they count on relative
// names resolving inside the scratch directory.
class PakTest : public ScratchDir {};

// Gives the low n bytes of v, lowest first, as zip headers store them: le(0x04034B50, 4) is 50 4B
// 03 04. n must not exceed 4, because shifting a 32-bit value by 32 or more is undefined.
Bytes le(uint32_t v, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

TEST_F(PakTest, EntriesAreDeflatedOrStoredWhicheverIsSmaller) {
    // The four contents cover both outcomes: repetitive text shrinks under deflate, while noise,
    // an empty file and a single byte gain nothing and must be stored. They are listed out of name
    // order on purpose, so the sorting shows.
    std::vector<PakFile> files = {{"text.txt", text_bytes(200000, 1)},
                                  {"noise.bin", noise_bytes(100000, 2)},
                                  {"empty", {}},
                                  {"dir/one.byte", bytes_of("x")}};
    PakImage image;
    std::string error;
    ASSERT_TRUE(pak_build_image(files, {}, image, error)) << error;
    ASSERT_EQ(image.entries.size(), 4u);
    // Sorted by name.
    EXPECT_EQ(image.entries[0].name, "dir/one.byte");
    EXPECT_EQ(image.entries[1].name, "empty");
    EXPECT_EQ(image.entries[2].name, "noise.bin");
    EXPECT_EQ(image.entries[3].name, "text.txt");
    EXPECT_EQ(image.entries[0].method, archive_method_stored);
    EXPECT_EQ(image.entries[1].method, archive_method_stored);
    EXPECT_EQ(image.entries[2].method, archive_method_stored);
    EXPECT_EQ(image.entries[3].method, archive_method_deflate);
    // The noise is longer than 64 KiB but still gets no points: a stored entry can be read from
    // any offset without decoding what comes before it.
    EXPECT_EQ(image.entries[2].access_points, 0u);
    // 200000 bytes, a point at every 64 KiB inside: 65536, 131072, 196608.
    EXPECT_EQ(image.entries[3].access_points, 3u);
    EXPECT_EQ(image.every_kib, 64u);

    // From here on the engine's own reader judges the image, so the index is checked as it is
    // parsed back and not just as the writer reports it.
    write_file(path("a.dat"), image.bytes);
    Archive* archive = archive_mount("a.dat", 0);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive_error(), 0);
    const ArchiveEntry& text = archive->entries[3];
    ASSERT_EQ(text.access_points.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const AccessPoint& point = text.access_points[i];
        EXPECT_EQ(point.uncompressed_offset, 65536u * (i + 1));
        // With an empty window the decoder gets none of the earlier output, so the deflate stream
        // must not refer back across a point.
        EXPECT_EQ(point.window_position, 0u);
        EXPECT_TRUE(point.window_data.empty());
    }
    // Lookup has to ignore case and treat "\" like "/", since the stored names are "text.txt" and
    // "dir/one.byte".
    EXPECT_EQ(load("TEXT.TXT"), files[0].data);
    EXPECT_EQ(load("dir\\one.byte"), bytes_of("x"));
}

TEST_F(PakTest, LocalHeadersCarrySizesAndNoDataDescriptor) {
    std::vector<PakFile> files = {{"t", text_bytes(5000, 3)}};
    PakImage image;
    std::string error;
    ASSERT_TRUE(pak_build_image(files, {}, image, error)) << error;
    const Bytes& b = image.bytes;
    // The checks below read fixed positions of the first local header, which starts at byte 0 of
    // the image.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), le(0x04034B50, 4));
    EXPECT_EQ(b[6] & 0x08, 0);                      // no data descriptor flag
    // Method 8 is deflate, so this also requires that the 5000 bytes of text came out smaller than
    // when stored.
    EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 10), le(8, 2));
    EXPECT_EQ(Bytes(b.begin() + 18, b.begin() + 22), le(image.entries[0].compressed_size, 4));
    EXPECT_EQ(Bytes(b.begin() + 22, b.begin() + 26), le(5000, 4));
    // The central directory follows the data directly.
    const std::size_t after = 30 + 1 + image.entries[0].compressed_size;
    // The start of the directory is 30 bytes of fixed header, 1 byte for the name "t" and the
    // compressed data. An extra field or a trailing descriptor would shift the signature and fail
    // this.
    EXPECT_EQ(Bytes(b.begin() + static_cast<std::ptrdiff_t>(after),
                    b.begin() + static_cast<std::ptrdiff_t>(after + 4)),
              le(0x02014B50, 4));
}

TEST_F(PakTest, OutputDependsOnlyOnNamesAndContents) {
    std::vector<PakFile> files = {{"b", text_bytes(100000, 4)}, {"a", bytes_of("a")}};
    // Same two files in the opposite order; sorting by name has to remove the difference before
    // any offset is assigned.
    std::vector<PakFile> reversed = {files[1], files[0]};
    PakImage one, two;
    std::string error;
    ASSERT_TRUE(pak_build_image(files, {}, one, error));
    ASSERT_TRUE(pak_build_image(reversed, {}, two, error));
    EXPECT_EQ(one.bytes, two.bytes);
}

TEST_F(PakTest, SpacingWidensUntilTheIndexFitsTheComment) {
    std::vector<PakFile> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back({"scene" + std::to_string(i) + ".3ds", text_bytes(400000, 10 + i)});
    }
    PakImage image;
    std::string error;
    // At 1 KiB a file would have (400000 - 1) / 1024 = 390 points of 16 bytes. With its
    // 10-character name and 2 more bytes that is 6252, so four files and the 3-byte mark need
    // 25011 bytes. The test counts on this being too much for the comment.
    ASSERT_TRUE(pak_build_image(files, PakOptions{.every_kib = 1}, image, error)) << error;
    EXPECT_GT(image.every_kib, 1u);
    EXPECT_LE(image.index_size, pak_max_comment_size());
    // The next narrower spacing would not have fitted.
    std::size_t narrower = 3;
    for (const PakFile& f : files) {
        // Recomputes the index size at half the chosen spacing, which assumes that the writer
        // widens by doubling. A file costs its name, a zero byte, an end byte and 16 bytes per
        // point; the - 1 keeps a point from falling exactly at the end of the data.
        narrower += f.name.size() + 2 + ((f.data.size() - 1) / (image.every_kib / 2 * 1024)) * 16;
    }
    EXPECT_GT(narrower, pak_max_comment_size());
    write_file(path("wide.dat"), image.bytes);
    EXPECT_TRUE(pak_verify("wide.dat", image, files, error)) << error;
}

TEST_F(PakTest, PointAtAnOffsetEndingIn0xFFMovesOneBytePastIt) {
    // Such a point's first byte would read as the end of the list; the
    // writer starts it one byte later with that byte as 8 pending bits.
    for (uint32_t seed = 0; seed < 40; ++seed) {
        // Where points land in the compressed data depends on the text, so several seeds are
        // tried. At 16 KiB a file of this size has 1399999 / 16384 = 85 points, and if the offsets
        // were spread evenly, one in 256 would end in 0xFF.
        std::vector<PakFile> files = {{"t", text_bytes(1400000, 100 + seed)}};
        PakImage image;
        std::string error;
        ASSERT_TRUE(pak_build_image(files, PakOptions{.every_kib = 16}, image, error)) << error;
        write_file(path("ff.dat"), image.bytes);
        Archive* archive = archive_mount("ff.dat", 0);
        ASSERT_NE(archive, nullptr);
        const ArchiveEntry& entry = archive->entries[0];
        ASSERT_EQ(entry.access_points.size(), image.entries[0].access_points);
        for (const AccessPoint& point : entry.access_points) {
            // A bit state of 0 marks an ordinary point on a byte boundary. Its offset is stored
            // low byte first, so that byte must not be 0xFF; a point with pending bits falls
            // through to the checks below.
            if (point.bit_state == 0) {
                EXPECT_NE(point.compressed_offset & 0xFF, 0xFFu);
                continue;
            }
            EXPECT_EQ(point.bit_count(), 8u);
            // Moving one byte past an offset such as 0x12FF gives 0x1300, so a moved point has a
            // low byte of 0.
            EXPECT_EQ(point.compressed_offset & 0xFF, 0u);
            // One byte after the point, which makes this point the nearest one at or before the
            // read. The last possible point, 85 * 16384 = 1392640, still leaves 7360 bytes, so p +
            // 1000 stays inside the data.
            const uint64_t p = point.uncompressed_offset + 1;
            Bytes got(1000);
            // The size and pointer are passed before the resize takes effect. Shrinking to the
            // returned count makes a short read fail the comparison instead of leaving zeros at
            // the end.
            got.resize(archive_entry_read(*archive, entry, p, got.size(), got.data()));
            EXPECT_EQ(got, Bytes(files[0].data.begin() + static_cast<std::ptrdiff_t>(p),
                                 files[0].data.begin() + static_cast<std::ptrdiff_t>(p + 1000)));
            // One moved point that reads back correctly settles the matter; the test fails below
            // when 40 seeds yield none.
            return;
        }
        // The next seed writes other contents under the same name, so this mount must be gone
        // before the file is mounted again.
        archive_unmount_all();
    }
    FAIL() << "no seed gave a point at an offset ending in 0xFF";
}

TEST_F(PakTest, UnpackableFileSetsAreRefused) {
    struct Case {
        const char* what;
        std::vector<PakFile> files;
        const char* message_part;
    };
    // The pair of like names differs in slash direction as well as in case, so both must be evened
    // out before names are compared. The 256-character name is one past the limit of 255, and the
    // empty name is one below the minimum of 1.
    const Case cases[] = {
        {"nothing", {}, "no files"},
        {"names alike but for case", {{"Scr/A.txt", {}}, {"scr\\a.TXT", {}}}, "differ only"},
        {"name too long", {{std::string(256, 'n'), {}}}, "1 to 255"},
        {"empty name", {{"", {}}}, "1 to 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PakImage image;
        std::string error;
        EXPECT_FALSE(pak_build_image(c.files, {}, image, error));
        // Just a part of the message is matched, so its wording can change around that part.
        EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
    }
}

TEST_F(PakTest, CollectingADirectoryLeavesOutHiddenNames) {
    write_file(path("content/scr/script.sqp"), bytes_of("s"));
    write_file(path("content/.git/config"), bytes_of("g"));
    write_file(path("content/.swap"), bytes_of("w"));
    write_file(path("content/a.txt"), bytes_of("a"));
    std::vector<PakFile> files;
    std::string error;
    ASSERT_TRUE(pak_collect_dir("content", files, error)) << error;
    // Both a hidden file and a visible-looking file inside a hidden directory must be missing:
    // "config" has no leading dot itself, but ".git" above it does.
    ASSERT_EQ(files.size(), 2u);
    // Names come back relative to the collected directory, with "/" and without the "content"
    // prefix.
    EXPECT_EQ(files[0].name, "a.txt");
    EXPECT_EQ(files[1].name, "scr/script.sqp");
    EXPECT_FALSE(pak_collect_dir("no-such-dir", files, error));
}

// ---- Replacing entries of an archive ------------------------------------------

// The names in a directory (temporary files left beside an archive show here).
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives names in no fixed order, so they are sorted before being compared
    // with an expected list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(PakTest, ReplacingEntriesGivesWhatPackingTheChangedFilesGives) {
    // Replaced in place (a large deflated entry with access points, and a
    // name given in another case and with "\"), added in sorted place, and
    // added at the end: the bytes are those of packing the changed set.
    std::vector<PakFile> files = {{"b.txt", text_bytes(150000, 21)},
                                  {"m/model.3ds", noise_bytes(5000, 22)},
                                  {"scr/script.sqp", text_bytes(300000, 23)}};
    PakImage image;
    std::string error;
    ASSERT_TRUE(pak_build_image(files, {}, image, error)) << error;
    write_file(path("show/nyx.dat"), image.bytes);

    const std::vector<PakFile> changes = {{"SCR\\script.sqp", text_bytes(280000, 24)},
                                          {"c.txt", bytes_of("new in the middle")},
                                          {"z/last.txt", text_bytes(70000, 25)}};
    PakImage replaced;
    ASSERT_TRUE(pak_replace(path("show/nyx.dat").string(), changes, {}, replaced, error)) << error;
    // A name beside nyx.dat here would be a temporary file left over from the rewrite.
    EXPECT_EQ(names_in(path("show")), std::vector<std::string>{"nyx.dat"});

    // The replaced entry keeps the archive's own spelling of its name.
    const std::vector<PakFile> expected_files = {files[0], files[1], {"c.txt", changes[1].data},
                                                 {"scr/script.sqp", changes[0].data}, changes[2]};
    PakImage expected;
    // A fresh build of the final file set serves as the reference, so replacing must come to the
    // same order, compression, offsets and index as packing from the start.
    ASSERT_TRUE(pak_build_image(expected_files, {}, expected, error)) << error;
    // Both results of the call are compared: the file on disk here, and the image handed back to
    // the caller next.
    EXPECT_EQ(read_file(path("show/nyx.dat")), expected.bytes);
    EXPECT_EQ(replaced.bytes, expected.bytes);
    EXPECT_TRUE(pak_verify(path("show/nyx.dat").string(), expected, expected_files, error)) << error;
}

TEST_F(PakTest, ReplacingKeepsForeignEntriesByteForByteWithTheirAccessPoints) {
    // An archive that no packer of ours wrote: entries out of order, an
    // extra field, a deflated entry whose index point carries window runs,
    // and a second entry under the same name (the engine never finds it).
    const Bytes text = text_bytes(90000, 31);
    const Bytes deflated = raw_deflate(text);
    Bytes archive = local_record({.name = "zeta.txt", .data = bytes_of("zeta"), .extra_length = 7});
    // Remembers where the second record starts, so that the copied range can be worked out after
    // the replacement.
    const std::size_t deflated_at = archive.size();
    // The data is already deflated, so the uncompressed size has to be given separately.
    append(archive, local_record({.name = "alpha.txt", .method = 8, .data = deflated,
                                  .size = static_cast<int64_t>(text.size())}));
    append(archive, local_record({.name = "scr/script.sqp", .data = bytes_of("old timeline")}));
    append(archive, local_record({.name = "SCR/SCRIPT.SQP", .data = bytes_of("shadowed twin")}));
    // The index is the archive comment: the mark "OMZ", then the entry name with a zero byte, then
    // its points. A point has 16 bytes of fixed fields, followed by its window data.
    Bytes index = bytes_of("OMZ");
    append(index, "alpha.txt");
    index.push_back(0);
    put32(index, 0);      // compressed offset: the entry's start, so that reads from it work
    put32(index, 10);     // uncompressed offset
    put32(index, 0);      // bit state
    put16(index, 10);     // window position
    put16(index, 4 + 10); // one run of 10 bytes
    // The run begins with two 16-bit numbers, 0 and its length 10, followed by the first ten bytes
    // of the text. That makes the 14 bytes announced above and expected of window_data below.
    put16(index, 0);
    put16(index, 10);
    append(index, Bytes(text.begin(), text.begin() + 10));
    // Ends the list of points of alpha.txt; a further point would start here with the low byte of
    // its offset.
    index.push_back(0xFF);
    append(archive, directory_and_end(index));
    write_file(path("old.dat"), archive);

    Archive* before = archive_mount("old.dat", 0);
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(archive_error(), 0);
    // Copied by value, because the points must outlive the mount that is closed before the
    // replacement.
    const std::vector<AccessPoint> points = before->entries[1].access_points;
    ASSERT_EQ(points.size(), 1u);
    ASSERT_EQ(points[0].window_data.size(), 14u);
    archive_unmount_all();

    PakImage image;
    std::string error;
    ASSERT_TRUE(pak_replace("old.dat", {{"scr/script.sqp", bytes_of("new timeline")}}, {}, image, error)) << error;
    // The range compared below runs from byte 0 to the end of the second record: 30 bytes of
    // header, 9 for the name "alpha.txt" and the deflated data. It therefore also covers the extra
    // field of zeta.txt.
    const Bytes after = read_file(path("old.dat"));
    // The first two records are copied as they were, header and all.
    EXPECT_TRUE(std::equal(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(deflated_at + 30 + 9) +
                                                static_cast<std::ptrdiff_t>(deflated.size()),
                           after.begin()));
    Archive* mounted = archive_mount("old.dat", 0);
    ASSERT_NE(mounted, nullptr);
    EXPECT_EQ(archive_error(), 0);
    // Four records went in and three remain: the new script.sqp takes the place of the first
    // match, and the twin that differs in case is dropped.
    ASSERT_EQ(mounted->entries.size(), 3u);
    // The old order is kept, zeta before alpha, unlike a fresh build, which sorts by name.
    EXPECT_EQ(mounted->entries[0].stored_name, "zeta.txt");
    EXPECT_EQ(mounted->entries[1].stored_name, "alpha.txt");
    EXPECT_EQ(mounted->entries[2].stored_name, "scr/script.sqp");
    ASSERT_EQ(mounted->entries[1].access_points.size(), 1u);
    const AccessPoint& kept = mounted->entries[1].access_points[0];
    // Compressed offsets count from the start of the entry's data, so a kept point stays right
    // even if its entry moves within the archive.
    EXPECT_EQ(kept.compressed_offset, points[0].compressed_offset);
    EXPECT_EQ(kept.uncompressed_offset, points[0].uncompressed_offset);
    EXPECT_EQ(kept.window_position, points[0].window_position);
    EXPECT_EQ(kept.window_data, points[0].window_data);
    EXPECT_EQ(load("alpha.txt"), text);
    EXPECT_EQ(load("zeta.txt"), bytes_of("zeta"));
    EXPECT_EQ(load("scr\\script.sqp"), bytes_of("new timeline"));
}

TEST_F(PakTest, AReaderOfTheOldArchiveGoesOnReadingIt) {
    // The running show keeps its archive open: the rename leaves it the
    // old file, whole; a new mount sees the new one.
    PakImage image;
    std::string error;
    const Bytes old_script = text_bytes(200000, 41);
    ASSERT_TRUE(pak_build_image({{"scr/script.sqp", old_script}, {"pic.img", noise_bytes(4000, 42)}}, {}, image, error));
    write_file(path("nyx.dat"), image.bytes);
    ASSERT_NE(archive_mount("nyx.dat", 0), nullptr);
    ASSERT_TRUE(pak_replace("nyx.dat", {{"scr/script.sqp", bytes_of("new")}}, {}, image, error)) << error;
    // Read after the replacement but through the mount made before it. Overwriting the file in
    // place, instead of renaming a new one over it, would break this.
    EXPECT_EQ(load("scr\\script.sqp"), old_script);
    archive_unmount_all();
    ASSERT_NE(archive_mount("nyx.dat", 0), nullptr);
    EXPECT_EQ(load("scr\\script.sqp"), bytes_of("new"));
}

TEST_F(PakTest, ReplacingMakesAMissingArchiveAndLeavesADamagedOneAlone) {
    PakImage image;
    std::string error;
    // The directory is made beforehand; what is tested is that a missing archive is created, not
    // the directory that holds it.
    std::filesystem::create_directories(path("fresh"));
    ASSERT_TRUE(pak_replace(path("fresh/nyx.dat").string(), {{"scr/script.sqp", bytes_of("t")}}, {}, image, error))
        << error;
    ASSERT_NE(archive_mount("fresh/nyx.dat", 0), nullptr);
    EXPECT_EQ(load("scr/script.sqp"), bytes_of("t"));
    archive_unmount_all();

    // Cut inside its second record: the entries after the damage are lost,
    // so a rewrite would lose them for good.
    ASSERT_TRUE(pak_build_image({{"a", noise_bytes(3000, 51)}, {"b", noise_bytes(3000, 52)}}, {}, image, error));
    // The first record is 30 + 1 + 3000 = 3031 bytes, as noise is stored. A cut at 3100 leaves 69
    // bytes of the second: its header, its name and 38 bytes of data.
    const Bytes cut(image.bytes.begin(), image.bytes.begin() + 3100);
    write_file(path("cut/nyx.dat"), cut);
    EXPECT_FALSE(pak_replace(path("cut/nyx.dat").string(), {{"a", bytes_of("x")}}, {}, image, error));
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
    // A refusal must leave the damaged file as it was, so that whatever is still readable in it
    // stays recoverable.
    EXPECT_EQ(read_file(path("cut/nyx.dat")), cut);
    EXPECT_EQ(names_in(path("cut")), std::vector<std::string>{"nyx.dat"});

    // Here two of the changes clash with each other, not with the archive; the same rule as for
    // building applies.
    EXPECT_FALSE(pak_replace(path("fresh/nyx.dat").string(), {{"A", {}}, {"a", {}}}, {}, image, error));
    EXPECT_NE(error.find("differ only"), std::string::npos) << error;
}

TEST_F(PakTest, NewAccessPointsMakeRoomInTheIndexForTheKeptOnes) {
    // The kept entries' points nearly fill the comment; the new entry's
    // spacing widens until its own fit beside them.
    std::vector<PakFile> files;
    for (int i = 0; i < 4; ++i) files.push_back({"big" + std::to_string(i), text_bytes(300000, 60 + i)});
    PakImage image;
    std::string error;
    ASSERT_TRUE(pak_build_image(files, PakOptions{.every_kib = 1}, image, error)) << error;
    write_file(path("full.dat"), image.bytes);
    // Counted before the replacement, to show later that no kept point was given up to make room.
    std::size_t kept_points = 0;
    for (const PakEntryInfo& e : image.entries) kept_points += e.access_points;

    // At 1 KiB the new entry would have 599999 / 1024 = 585 points and need 9360 bytes of index
    // for them, on top of what the kept entries occupy.
    const Bytes grown = text_bytes(600000, 70);
    PakImage replaced;
    ASSERT_TRUE(pak_replace("full.dat", {{"new", grown}}, PakOptions{.every_kib = 1}, replaced, error)) << error;
    EXPECT_LE(replaced.index_size, pak_max_comment_size());
    EXPECT_GT(replaced.every_kib, image.every_kib);
    std::size_t points_after = 0;
    // "new" is left out of the sum because it alone is spaced afresh; the kept entries must have
    // as many points as before.
    for (const PakEntryInfo& e : replaced.entries) points_after += e.name == "new" ? 0 : e.access_points;
    EXPECT_EQ(points_after, kept_points);
    ASSERT_NE(archive_mount("full.dat", 0), nullptr);
    EXPECT_EQ(archive_error(), 0);
    EXPECT_EQ(load("new"), grown);
    EXPECT_EQ(load("big2"), files[2].data);
}

// ---- The command -----------------------------------------------------------

struct CliResult {
    int exit_code = 0;
    std::string out;
    std::string err;
};

// Writing left the file offset at the end, so the descriptor is first set back to the start.
// Chunks are appended with their length, which keeps zero bytes in binary output. Reading stops at
// the end of the file or on an error.
std::string slurp(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
    return text;
}

// Runs "kelp pak ARGS" with standard output and error captured.
CliResult kelp_pak(std::vector<std::string> args) {
    const kelp::Command* pak = nullptr;
    for (const kelp::Command& c : kelp::test_command_table()) {
        if (std::strcmp(c.name, "pak") == 0) pak = &c;
    }
    CliResult result;
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded and
    // an empty result returned instead of calling through a null pointer.
    if (pak == nullptr) {
        ADD_FAILURE() << "pak is not registered";
        return result;
    }
    // Text already buffered must go to the real output first; otherwise it would end up in the
    // captured files.
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* out_file = std::tmpfile();
    FILE* err_file = std::tmpfile();
    // The capture works on descriptors 1 and 2, so it catches both stdio output and direct writes.
    // The duplicates keep the real targets for restoring afterwards.
    const int saved_out = ::dup(1), saved_err = ::dup(2);
    ::dup2(::fileno(out_file), 1);
    ::dup2(::fileno(err_file), 2);
    result.exit_code = pak->run(args);
    // Must come before the descriptors are restored, or output still buffered by the command would
    // miss the temporary files.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    result.out = slurp(::fileno(out_file));
    result.err = slurp(::fileno(err_file));
    std::fclose(out_file);
    std::fclose(err_file);
    // The command ran in this process, so an archive it mounted would stay mounted. A later
    // command on a rewritten file of the same name could then see the old contents.
    archive_unmount_all();
    return result;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

class PakCommandTest : public ScratchDir {
protected:
    void SetUp() override {
        // The base set-up comes first, since the files below are written under the scratch
        // directory. The script is a member initializer and therefore ready by now.
        ScratchDir::SetUp();
        write_file(path("content/scr/script.sqp"), script);
        write_file(path("content/pics/logo.png"), noise_bytes(3000, 8));
    }
    const Bytes script = text_bytes(300000, 7);
};

TEST_F(PakCommandTest, BuildListAndCat) {
    CliResult built = kelp_pak({"build", "nyx.dat", "content", "--every", "32"});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    EXPECT_NE(built.out.find("2 entries"), std::string::npos) << built.out;
    EXPECT_FALSE(std::filesystem::exists(path("nyx.dat.tmp")));

    CliResult listed = kelp_pak({"list", "nyx.dat"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("stored"), std::string::npos);
    EXPECT_NE(listed.out.find("pics/logo.png"), std::string::npos);
    // 300000 bytes with a point every 32 KiB: 9 points.
    EXPECT_NE(listed.out.find("deflate         "), std::string::npos) << listed.out;
    // The runs of spaces pin the column widths, so a change to the layout of the listing has to be
    // made here too.
    EXPECT_NE(listed.out.find("      9  scr/script.sqp"), std::string::npos) << listed.out;

    CliResult whole = kelp_pak({"cat", "nyx.dat", "SCR\\SCRIPT.SQP"});
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_EQ(whole.out, text_of(script));

    // With points every 32768 bytes, the nearest one before 250000 is the seventh, at 229376, so
    // the read starts in the middle of the deflated data.
    CliResult part = kelp_pak({"cat", "nyx.dat", "scr/script.sqp", "--offset", "250000", "--length", "777"});
    ASSERT_EQ(part.exit_code, 0) << part.err;
    EXPECT_EQ(part.out, text_of(Bytes(script.begin() + 250000, script.begin() + 250777)));

    // Without --length the read goes on to the end: 300000 - 299990 = 10 bytes.
    CliResult tail = kelp_pak({"cat", "nyx.dat", "scr/script.sqp", "--offset", "299990"});
    EXPECT_EQ(tail.out, text_of(Bytes(script.end() - 10, script.end())));

    // An offset equal to the size is valid and gives nothing; the error cases below show that one
    // past the size is refused.
    CliResult at_end = kelp_pak({"cat", "nyx.dat", "scr/script.sqp", "--offset", "300000"});
    EXPECT_EQ(at_end.exit_code, 0);
    EXPECT_TRUE(at_end.out.empty());
}

TEST_F(PakCommandTest, PutReplacesOneEntryAndKeepsTheOthers) {
    ASSERT_EQ(kelp_pak({"build", "nyx.dat", "content"}).exit_code, 0);
    write_file(path("t.sqp"), bytes_of("the new timeline"));
    CliResult put = kelp_pak({"put", "nyx.dat", "scr/script.sqp", "t.sqp"});
    ASSERT_EQ(put.exit_code, 0) << put.err;
    // Still two entries, so the file was put in place of the old one and not added beside it.
    EXPECT_NE(put.out.find("2 entries"), std::string::npos) << put.out;
    EXPECT_EQ(kelp_pak({"cat", "nyx.dat", "scr\\script.sqp"}).out, "the new timeline");
    EXPECT_EQ(kelp_pak({"cat", "nyx.dat", "pics/logo.png"}).out, text_of(read_file(path("content/pics/logo.png"))));
    // A wrong command line is a usage error; a file that is not there, a failure.
    const std::pair<std::vector<std::string>, int> bad[] = {{{"put", "nyx.dat", "scr/script.sqp"}, 2},
                                                            {{"put", "nyx.dat", "a", "missing.file"}, 1}};
    for (const auto& [args, code] : bad) {
        CliResult r = kelp_pak(args);
        EXPECT_EQ(r.exit_code, code) << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    // Neither of the failed puts may have touched the archive.
    EXPECT_EQ(kelp_pak({"cat", "nyx.dat", "scr/script.sqp"}).out, "the new timeline");
}

TEST_F(PakCommandTest, ArchiveInsideTheDirectoryDoesNotPackItself) {
    ASSERT_EQ(kelp_pak({"build", "content/nyx.dat", "content"}).exit_code, 0);
    const Bytes first = read_file(path("content/nyx.dat"));
    // The second run finds the archive of the first inside the directory it packs. If it took that
    // in, the bytes would differ from the first result.
    ASSERT_EQ(kelp_pak({"build", "content/nyx.dat", "content"}).exit_code, 0);
    EXPECT_EQ(read_file(path("content/nyx.dat")), first);
    CliResult listed = kelp_pak({"list", "content/nyx.dat"});
    EXPECT_EQ(listed.out.find("nyx.dat"), std::string::npos) << listed.out;
}

TEST_F(PakCommandTest, CatReadsTheArchiveNotALooseFile) {
    ASSERT_EQ(kelp_pak({"build", "nyx.dat", "content"}).exit_code, 0);
    write_file(path("scr/script.sqp"), bytes_of("loose"));
    CliResult cat = kelp_pak({"cat", "nyx.dat", "scr\\script.sqp", "--length", "10"});
    // A cat that preferred the loose file would print "loose" here.
    EXPECT_EQ(cat.out, text_of(Bytes(script.begin(), script.begin() + 10)));
}

TEST_F(PakCommandTest, ErrorsNameTheFileAndTheCode) {
    ASSERT_EQ(kelp_pak({"build", "nyx.dat", "content"}).exit_code, 0);
    // A copy cut inside the first entry's data: its local header says
    // more than there is.
    Bytes whole = read_file(path("nyx.dat"));
    // The first entry's header and name take 30 + 13 = 43 bytes, which leaves 1957 of its 3000.
    // The script's record and the central directory are gone, so the two entries fail with
    // different codes.
    write_file(path("cut.dat"), Bytes(whole.begin(), whole.begin() + 2000));
    write_file(path("plain.zip"), [] {
        Bytes a = local_record({.name = "x", .data = bytes_of("x")});
        append(a, directory_and_end(bytes_of("a foreign comment")));
        return a;
    }());
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> in_err;
    };
    // Exit code 2 stands for a wrong command line and 1 for a failed operation. The archive with a
    // foreign comment lists with 0 but still reports a code on standard error.
    const Case cases[] = {
        {{"cat", "missing.dat", "x"}, 1, {"missing.dat", "no such file"}},
        {{"cat", "nyx.dat", "not/there"}, 1, {"nyx.dat", "not/there", "code 2"}},
        {{"cat", "nyx.dat", "pics/logo.png", "--offset", "3001"}, 1, {"pics/logo.png", "code 304"}},
        {{"cat", "cut.dat", "pics/logo.png"}, 1, {"cut.dat", "code 310"}},
        {{"cat", "cut.dat", "scr/script.sqp"}, 1, {"cut.dat", "code 306"}},
        {{"list", "cut.dat"}, 1, {"cut.dat", "code 306"}},
        {{"list", "plain.zip"}, 0, {"plain.zip", "code 313"}},
        {{"build", "out.dat", "no-such-dir"}, 1, {"no-such-dir"}},
        {{"build", "out.dat", "content", "--every", "0"}, 2, {"--every"}},
        {{"cat", "nyx.dat", "x", "--offset", "-4"}, 2, {"--offset"}},
        {{"cat", "nyx.dat", "x", "--offset"}, 2, {"needs a value"}},
        {{"list"}, 2, {"usage"}},
        {{"frobnicate"}, 2, {"unknown action", "put"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        CliResult r = kelp_pak(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        for (const std::string& part : c.in_err) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    }
    // Two of the cases name out.dat as their target; a failed build must not leave an archive
    // behind.
    EXPECT_FALSE(std::filesystem::exists(path("out.dat")));
}

TEST_F(PakCommandTest, CatOfADamagedEntryWritesWhatItCouldRead) {
    ASSERT_EQ(kelp_pak({"build", "nyx.dat", "content"}).exit_code, 0);
    Bytes whole = read_file(path("nyx.dat"));
    // pics/logo.png (stored, 3000 bytes) comes first: cut after 1000 of them.
    const std::size_t data_start = 30 + std::strlen("pics/logo.png");
    write_file(path("cut.dat"), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(data_start + 1000)));
    CliResult r = kelp_pak({"cat", "cut.dat", "pics/logo.png"});
    // The failure shows in the exit code although output was written, so a caller must check the
    // code before relying on the data.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.size(), 1000u);
    EXPECT_EQ(r.out, text_of(Bytes(whole.begin() + static_cast<std::ptrdiff_t>(data_start),
                                   whole.begin() + static_cast<std::ptrdiff_t>(data_start + 1000))));
}

}  // namespace
