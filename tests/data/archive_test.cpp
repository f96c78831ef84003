// Mounting, the access-point index and reading entries, on hand-made
// archives: every field that comes from the file is tried with values no
// packer writes.
#include <cerrno>

#include "data_test_support.h"

using namespace datatest;

namespace {

// Tests write an archive into the scratch directory, mount it by its plain name and look at the
// entries, at archive_error and at what reads return. A mounted archive stays in the list in
// data_state(), so loops that mount the same pack.dat again call archive_unmount_all between
// cases.
class ArchiveTest : public ScratchDir {
protected:
    Archive* mount_bytes(const Bytes& archive, std::string_view name = "pack.dat",
                         int32_t prefix = 0) {
        write_file(path(name), archive);
        return archive_mount(std::string(name), prefix);
    }
    // The buffer starts as 0xEE, so a byte that is counted but not written does not pass for a
    // zero. The result is shrunk to the count returned: a short read shows as a shorter Bytes, and
    // archive_error tells whether it was a failure.
    Bytes read(const Archive& a, const ArchiveEntry& e, uint64_t p, uint64_t n) {
        Bytes out(n, 0xEE);
        uint64_t got = archive_entry_read(a, e, p, n, out.data());
        out.resize(got);
        return out;
    }
};

// ---- The walk over local headers -------------------------------------------

struct WalkCase {
    const char* what;
    Bytes archive;
    std::size_t entries;
    // 0 when the walk reached the central directory; 306 when the bytes ran out or were no known
    // record; 307 and 308 for a name or an extra field longer than 255 bytes.
    int32_t error;
};

std::vector<WalkCase> walk_cases() {
    // Forty bytes: a local header of 30, a name of 5 and data of 5. It goes in front of the damage
    // in the cases that must still keep an entry.
    const Bytes good = local_record({.name = "a.txt", .data = bytes_of("alpha")});
    std::vector<WalkCase> cases;
    cases.push_back({"first record is the central directory", directory_and_end({}), 0, 0});
    {
        Bytes a = good;
        append(a, local_record({.name = "b/c.txt", .data = bytes_of("beta")}));
        append(a, directory_and_end({}));
        cases.push_back({"two entries and the directory", a, 2, 0});
    }
    {
        Bytes a = good;
        append(a, bytes_of("garbage!"));
        cases.push_back({"garbage after an entry keeps the entry", a, 1, 306});
    }
    cases.push_back({"empty file", {}, 0, 306});
    {
        Bytes a = good;
        a.resize(20);
        cases.push_back({"header cut short", a, 0, 306});
    }
    {
        Bytes a = good;
        append(a, local_record({.name = std::string(256, 'n'), .data = bytes_of("x")}));
        cases.push_back({"name of 256 bytes", a, 1, 307});
    }
    {
        Bytes a = good;
        append(a, local_record({.name = std::string(255, 'n'), .data = bytes_of("x")}));
        append(a, directory_and_end({}));
        cases.push_back({"name of 255 bytes", a, 2, 0});
    }
    {
        Bytes a = good;
        append(a, local_record({.name = "x", .data = bytes_of("x"), .extra_length = 256}));
        cases.push_back({"extra field of 256 bytes", a, 1, 308});
    }
    {
        Bytes a = good;
        append(a, local_record({.name = "x", .data = bytes_of("x"), .extra_length = 255}));
        append(a, directory_and_end({}));
        cases.push_back({"extra field of 255 bytes", a, 2, 0});
    }
    {
        Bytes a = good;
        // The header promises 100000 bytes and 3 follow. The entry is still kept, because it is
        // recorded from its header; the walk then looks for the next record beyond the end of the
        // file and stops with 306.
        append(a, local_record({.name = "long", .data = bytes_of("xyz"), .compressed_size = 100000}));
        cases.push_back({"compressed size past the end of the file", a, 2, 306});
    }
    {
        Bytes a = good;
        Bytes cut = local_record({.name = "nameless", .data = {}});
        // The 30 header bytes and 3 of the 8 in the name are left. Unlike missing data, a name
        // that is not all there means no entry.
        cut.resize(33);  // inside the name
        append(a, cut);
        cases.push_back({"name cut off by the end of the file", a, 1, 306});
    }
    {
        Bytes a = good;
        Bytes cut = local_record({.name = "n", .data = {}, .extra_length = 40});
        cut.resize(40);  // inside the extra field
        append(a, cut);
        cases.push_back({"extra field cut off by the end of the file", a, 1, 306});
    }
    return cases;
}

TEST_F(ArchiveTest, WalkKeepsTheEntriesBeforeAnyDamage) {
    for (const WalkCase& c : walk_cases()) {
        SCOPED_TRACE(c.what);
        Archive* a = mount_bytes(c.archive);
        // Damage does not make the mount fail: the archive is returned with the entries found so
        // far, and only archive_error tells of the problem.
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->entries.size(), c.entries);
        EXPECT_EQ(archive_error(), c.error);
        archive_unmount_all();
    }
}

TEST_F(ArchiveTest, EntryRecordsTheLocalHeaderFields) {
    Bytes a = local_record({.name = "first", .data = bytes_of("12345"), .extra_length = 7});
    const Bytes packed = raw_deflate(text_bytes(1000, 1));
    append(a, local_record({.name = "dir/second", .method = 8, .data = packed, .size = 1000}));
    append(a, directory_and_end({}));
    Archive* archive = mount_bytes(a);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(archive->entries.size(), 2u);
    const ArchiveEntry& first = archive->entries[0];
    EXPECT_EQ(first.name, "first");
    EXPECT_EQ(first.method, 0);
    // Data begins after the 30-byte header, the name and the extra field: 42 here. The second
    // header starts at 42 + 5 = 47, so its data lies at 47 + 30 + 10 = 87.
    EXPECT_EQ(first.data_offset, 30 + 5 + 7);
    EXPECT_EQ(first.compressed_size, 5u);
    EXPECT_EQ(first.size, 5u);
    const ArchiveEntry& second = archive->entries[1];
    EXPECT_EQ(second.name, "dir/second");
    EXPECT_EQ(second.method, 8);
    EXPECT_EQ(second.data_offset, 30 + 5 + 7 + 5 + 30 + 10);
    EXPECT_EQ(second.compressed_size, packed.size());
    EXPECT_EQ(second.size, 1000u);
}

TEST_F(ArchiveTest, MountFailuresAddNothing) {
    EXPECT_EQ(archive_mount("no-such.dat", 0), nullptr);
    EXPECT_EQ(archive_error(), ENOENT);
    std::filesystem::create_directory(path("folder.dat"));
    EXPECT_EQ(archive_mount("folder.dat", 0), nullptr);
    EXPECT_NE(archive_error(), 0);
    EXPECT_TRUE(data_state().archive_list.empty());
}

TEST_F(ArchiveTest, PrefixNamesPutTheArchiveNameInFront) {
    Bytes a = local_record({.name = "tex/wood.tex", .data = bytes_of("wood")});
    append(a, directory_and_end({}));
    write_file(path("sub/Kit.v2.dat"), a);
    Archive* archive = archive_mount("sub/Kit.v2.dat", 1);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(archive->entries.size(), 1u);
    // The prefix is the file name without its folder and without the last extension only, so
    // Kit.v2.dat gives Kit.v2. A backslash joins it to the entry's name, whose own slash stays.
    EXPECT_EQ(archive->entries[0].name, "Kit.v2\\tex/wood.tex");
    // Lookup ignores case and takes slash and backslash as the same; the name without the prefix
    // finds nothing.
    EXPECT_EQ(load("KIT.V2\\TEX\\WOOD.TEX"), bytes_of("wood"));
    EXPECT_TRUE(load("tex/wood.tex").empty());
}

// ---- The index -----------------------------------------------------------

// One deflated entry "big.txt" of 4000 bytes, with a comment.
struct IndexedArchive {
    Bytes file;
    Bytes text;
    Bytes packed;
};

// The comment of the end record is where an index is kept, so callers pass the index bytes as the
// comment. big.txt is entry 0 and small.txt entry 1, which the tests count on.
IndexedArchive deflated_archive_with_comment(const Bytes& comment) {
    IndexedArchive out;
    out.text = text_bytes(4000, 7);
    out.packed = raw_deflate(out.text);
    out.file = local_record({.name = "big.txt", .method = 8, .data = out.packed, .size = 4000});
    append(out.file, local_record({.name = "small.txt", .data = bytes_of("small")}));
    append(out.file, directory_and_end(comment));
    return out;
}

// Builds an index: the mark OMZ, then one block per pair. A block is the name with a zero byte, 16
// bytes for each point followed by its window data, and one byte that ends the list. A single
// point without window data for big.txt makes 3 + 8 + 16 + 1 = 28 bytes.
Bytes omz(std::initializer_list<std::pair<std::string, std::vector<IndexPoint>>> blocks) {
    Bytes index = bytes_of("OMZ");
    for (const auto& [name, points] : blocks) index_block(index, name, points);
    return index;
}

TEST_F(ArchiveTest, ArchivesWithoutAnIndexMountNormally) {
    struct Case {
        const char* what;
        Bytes comment;
        int32_t error;
    };
    // A comment that does not begin with the mark is reported as 313 but costs nothing else: the
    // archive mounts and its entries can be read in full. The mark alone is a valid index of no
    // blocks.
    const Case cases[] = {
        {"no comment", {}, 0},
        {"a foreign comment", bytes_of("made by hand"), 313},
        {"a comment too short for the mark", bytes_of("OM"), 313},
        {"the mark alone", bytes_of("OMZ"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IndexedArchive ia = deflated_archive_with_comment(c.comment);
        Archive* a = mount_bytes(ia.file);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(archive_error(), c.error);
        ASSERT_EQ(a->entries.size(), 2u);
        EXPECT_TRUE(a->entries[0].access_points.empty());
        EXPECT_EQ(load("big.txt"), ia.text);
        archive_unmount_all();
    }
}

TEST_F(ArchiveTest, IndexBlocksAttachToEntriesByName) {
    // The block for an unknown name is passed over, and the blocks after it are still read. Names
    // match without regard to case, as BIG.TXT shows.
    const Bytes comment = omz({
        {"nothing/by/this.name", {{.compressed_offset = 1, .uncompressed_offset = 1}}},
        {"BIG.TXT", {{.compressed_offset = 10, .uncompressed_offset = 20},
                     {.compressed_offset = 30, .uncompressed_offset = 40}}},
        {"small.txt", {{.compressed_offset = 2, .uncompressed_offset = 2}}},
    });
    IndexedArchive ia = deflated_archive_with_comment(comment);
    Archive* a = mount_bytes(ia.file);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(archive_error(), 0);
    ASSERT_EQ(a->entries[0].access_points.size(), 2u);
    EXPECT_EQ(a->entries[0].access_points[1].compressed_offset, 30u);
    EXPECT_EQ(a->entries[0].access_points[1].uncompressed_offset, 40u);
    EXPECT_EQ(a->entries[1].access_points.size(), 1u);
}

TEST_F(ArchiveTest, AccessPointsThatDoNotFitTheEntryAreDropped) {
    const uint32_t csize = static_cast<uint32_t>(deflated_archive_with_comment({}).packed.size());
    struct Case {
        const char* what;
        IndexPoint point;
        bool kept;
    };
    // The limits are tried at their last good value and one past it. bit_state holds the count of
    // pending bits in its upper 16 bits and their value in the lower ones, so 0x10FFFF is 16 bits.
    // A window run must end by 32768: 32760 + 8 just fits, 32761 + 8 does not.
    const Case cases[] = {
        {"plain", {.compressed_offset = 5, .uncompressed_offset = 9}, true},
        {"16 pending bits", {.compressed_offset = 5, .uncompressed_offset = 9, .bit_state = 0x10FFFF}, true},
        {"17 pending bits", {.compressed_offset = 5, .uncompressed_offset = 9, .bit_state = 0x110000}, false},
        {"window position 32768", {.compressed_offset = 5, .uncompressed_offset = 9, .window_position = 32768}, true},
        {"window position 32769", {.compressed_offset = 5, .uncompressed_offset = 9, .window_position = 32769}, false},
        {"compressed offset at the data's end", {.compressed_offset = csize, .uncompressed_offset = 9}, true},
        {"compressed offset past the data", {.compressed_offset = csize + 1, .uncompressed_offset = 9}, false},
        {"uncompressed offset at the size", {.compressed_offset = 5, .uncompressed_offset = 4000}, true},
        {"uncompressed offset past the size", {.compressed_offset = 5, .uncompressed_offset = 4001}, false},
        {"run at the window's end",
         {.compressed_offset = 5, .uncompressed_offset = 9, .window_data = window_run(32760, Bytes(8, 1))}, true},
        {"run past the window's end",
         {.compressed_offset = 5, .uncompressed_offset = 9, .window_data = window_run(32761, Bytes(8, 1))}, false},
        {"run longer than the data",
         {.compressed_offset = 5, .uncompressed_offset = 9, .window_data = [] {
              Bytes run = window_run(0, Bytes(8, 1));
              // A run begins with its position and its length, two bytes each, low byte first;
              // byte 2 is therefore the low byte of the length.
              run[2] = 9;  // claims 9 bytes, 8 follow
              return run;
          }()}, false},
        {"run header cut short",
         {.compressed_offset = 5, .uncompressed_offset = 9, .window_data = Bytes{0, 0, 1}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IndexedArchive ia = deflated_archive_with_comment(omz({{"big.txt", {c.point}}}));
        Archive* a = mount_bytes(ia.file);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->entries[0].access_points.size(), c.kept ? 1u : 0u);
        archive_unmount_all();
    }
}

TEST_F(ArchiveTest, SecondPointAtTheSameCompressedOffsetIsDropped) {
    IndexedArchive ia = deflated_archive_with_comment(
        omz({{"big.txt", {{.compressed_offset = 7, .uncompressed_offset = 10}}},
             {"big.txt", {{.compressed_offset = 7, .uncompressed_offset = 99},
                          {.compressed_offset = 8, .uncompressed_offset = 99}}}}));
    Archive* a = mount_bytes(ia.file);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->entries[0].access_points.size(), 2u);
    // Both blocks for big.txt add to one list. Compressed offset 7 is already taken, so the point
    // with 10 stays and the later one with 99 is dropped; offset 8 is new and joins the list.
    EXPECT_EQ(a->entries[0].access_points[0].uncompressed_offset, 10u);
    EXPECT_EQ(a->entries[0].access_points[1].compressed_offset, 8u);
}

TEST_F(ArchiveTest, IndexCutShortKeepsThePointsBeforeTheCut) {
    Bytes comment = omz({{"big.txt", {{.compressed_offset = 7, .uncompressed_offset = 10},
                                      {.compressed_offset = 9, .uncompressed_offset = 20}}}});
    struct Case {
        const char* what;
        std::size_t cut;  // bytes removed from the end
        std::size_t points;
    };
    // The whole comment has 3 + 8 + 16 + 16 + 1 = 44 bytes. Without its last byte both points are
    // complete. Cutting 9 leaves 8 of the second point's 16 bytes, so only the first counts.
    // Keeping just 5 leaves OMZbi, a name without its zero byte and no points.
    const Case cases[] = {
        {"list end missing", 1, 2},
        {"second point cut", 1 + 8, 1},
        {"name not terminated", comment.size() - 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes cut(comment.begin(), comment.end() - static_cast<std::ptrdiff_t>(c.cut));
        IndexedArchive ia = deflated_archive_with_comment(cut);
        Archive* a = mount_bytes(ia.file);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->entries[0].access_points.size(), c.points);
        archive_unmount_all();
    }
    // A window run longer than what is left of the comment.
    IndexPoint long_run{.compressed_offset = 7, .uncompressed_offset = 10, .data_length_field = 500};
    IndexedArchive ia = deflated_archive_with_comment(omz({{"big.txt", {long_run}}}));
    Archive* a = mount_bytes(ia.file);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->entries[0].access_points.empty());
}

TEST_F(ArchiveTest, CommentLengthPastTheFileIsCutAtItsEnd) {
    IndexedArchive ia = deflated_archive_with_comment(
        omz({{"big.txt", {{.compressed_offset = 7, .uncompressed_offset = 10}}}}));
    // The comment length field sits 2 bytes before the comment.
    const std::size_t comment_size = 3 + 8 + 16 + 1;
    const std::size_t field = ia.file.size() - comment_size - 2;
    // 65535 bytes are claimed and 28 are there. The index is read from those that exist, and its
    // point still arrives.
    ia.file[field] = 0xFF;
    ia.file[field + 1] = 0xFF;
    Archive* a = mount_bytes(ia.file);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->entries[0].access_points.size(), 1u);
}

TEST_F(ArchiveTest, EndRecordIsSoughtOnlyInTheLast1500Bytes) {
    // A comment of 1479 bytes puts the end record 1501 bytes before the end.
    for (std::size_t padding : {1478u - 28u, 1479u - 28u}) {
        SCOPED_TRACE(padding);
        Bytes comment = omz({{"big.txt", {{.compressed_offset = 7, .uncompressed_offset = 10}}}});
        ASSERT_EQ(comment.size(), 28u);
        // Blocks for no entry fill the rest.
        Bytes filler;
        // The name takes padding - 2 bytes; its zero byte and the end of the empty list make up
        // the rest. With the 28 bytes in front the comment is 1478 or 1479 long, so the 22-byte
        // end record starts 1500 or 1501 bytes before the end of the file.
        index_block(filler, std::string(padding - 2, 'z'), {});
        append(comment, filler);
        IndexedArchive ia = deflated_archive_with_comment(comment);
        Archive* a = mount_bytes(ia.file);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->entries[0].access_points.size(), padding == 1478u - 28u ? 1u : 0u);
        archive_unmount_all();
    }
}

TEST_F(ArchiveTest, FirstEndSignatureInTheTailIsTaken) {
    // A stored entry whose data holds an end record signature close to the
    // end of the file: that one is found, not the real end record.
    Bytes data = bytes_of("data");
    put32(data, 0x06054B50);
    // Sixteen zero bytes fill the fields between the signature and the comment length, and the
    // zero length after them completes a 22-byte end record inside the entry's data.
    data.insert(data.end(), 16, 0);
    put16(data, 0);
    Bytes a = local_record({.name = "decoy", .data = data});
    const Bytes comment = bytes_of("not an index");
    append(a, directory_and_end(comment));
    Archive* archive = mount_bytes(a);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive_error(), 0);  // the decoy's empty comment: no index, no 313
}

// ---- Reading -------------------------------------------------------------

TEST_F(ArchiveTest, StoredReadsAreBoundedByTheEntrysData) {
    Bytes a = local_record({.name = "s", .data = bytes_of("0123456789")});
    append(a, local_record({.name = "liar", .data = bytes_of("abc"), .size = 8}));
    append(a, local_record({.name = "next", .data = bytes_of("NEXT")}));
    append(a, directory_and_end({}));
    Archive* archive = mount_bytes(a);
    ASSERT_NE(archive, nullptr);
    const ArchiveEntry& s = archive->entries[0];
    EXPECT_EQ(read(*archive, s, 3, 4), bytes_of("3456"));
    EXPECT_EQ(archive_error(), 0);
    // A read past the end is clipped without an error: 100 bytes from 7 give the last 3. Starting
    // exactly at the end, 10, gives nothing and still no error; only a start beyond it is 304.
    EXPECT_EQ(read(*archive, s, 7, 100), bytes_of("789"));
    EXPECT_EQ(archive_error(), 0);
    EXPECT_TRUE(read(*archive, s, 10, 5).empty());
    EXPECT_EQ(archive_error(), 0);
    EXPECT_TRUE(read(*archive, s, 11, 5).empty());
    EXPECT_EQ(archive_error(), 304);
    // Size says 8, the data holds 3: the record that follows is not read.
    const ArchiveEntry& liar = archive->entries[1];
    EXPECT_EQ(read(*archive, liar, 0, 8), bytes_of("abc"));
    EXPECT_EQ(archive_error(), 310);
    EXPECT_EQ(load("liar"), bytes_of("abc"));
}

TEST_F(ArchiveTest, StoredEntryCutByTheEndOfTheFileReadsShort) {
    Bytes a = local_record({.name = "cut", .data = bytes_of("0123456789")});
    a.resize(a.size() - 4);
    Archive* archive = mount_bytes(a);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(archive->entries.size(), 1u);
    // Four bytes are gone, so 012345 remains. The header still says 10 bytes, so a read of 8 from
    // position 2 is allowed, gets 4 and ends with 310.
    EXPECT_EQ(read(*archive, archive->entries[0], 2, 8), bytes_of("2345"));
    EXPECT_EQ(archive_error(), 310);
}

TEST_F(ArchiveTest, DeflatedRangesMatchTheSource) {
    const Bytes text = text_bytes(100000, 3);
    Bytes a = local_record({.name = "t", .method = 8, .data = raw_deflate(text), .size = 100000});
    append(a, directory_and_end({}));
    Archive* archive = mount_bytes(a);
    ASSERT_NE(archive, nullptr);
    const ArchiveEntry& e = archive->entries[0];
    const std::pair<uint64_t, uint64_t> ranges[] = {
        {0, 100000}, {0, 1}, {1, 1}, {50000, 33000}, {99999, 1}, {99990, 500}, {32768, 32768}};
    for (auto [p, n] : ranges) {
        SCOPED_TRACE(p);
        const uint64_t expected_n = std::min<uint64_t>(n, 100000 - p);
        EXPECT_EQ(read(*archive, e, p, n),
                  Bytes(text.begin() + static_cast<std::ptrdiff_t>(p),
                        text.begin() + static_cast<std::ptrdiff_t>(p + expected_n)));
        EXPECT_EQ(archive_error(), 0);
    }
}

TEST_F(ArchiveTest, DeflateFailuresReportTheirCodes) {
    const Bytes text = text_bytes(20000, 4);
    const Bytes packed = raw_deflate(text);
    Bytes bad_block = packed;
    bad_block[0] = 0x07;  // final block of the reserved type 3
    Bytes truncated(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));

    // Method 12 is neither stored nor deflate. The data is an intact deflate stream, so the 312
    // below comes from the method alone.
    Bytes a = local_record({.name = "method", .method = 12, .data = packed, .size = 20000});
    append(a, local_record({.name = "bad", .method = 8, .data = bad_block, .size = 20000}));
    append(a, local_record({.name = "long", .method = 8, .data = packed, .size = 30000}));
    // Last, so that the file ends with the cut data (the decoder may look
    // two bytes past an entry's data, which would be the next header).
    append(a, local_record({.name = "short", .method = 8, .data = truncated, .size = 20000}));
    Archive* archive = mount_bytes(a);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(archive->entries.size(), 4u);

    EXPECT_TRUE(read(*archive, archive->entries[0], 0, 100).empty());
    EXPECT_EQ(archive_error(), 312);
    EXPECT_TRUE(read(*archive, archive->entries[1], 0, 100).empty());
    EXPECT_EQ(archive_error(), 311);

    // The stream ends before the size the header claims.
    EXPECT_EQ(read(*archive, archive->entries[2], 0, 30000), text);
    EXPECT_EQ(archive_error(), 310);
    // The same entry reads without error when the range ends inside the 20000 bytes the stream
    // really holds; the code belongs to the read, not to the entry.
    EXPECT_EQ(read(*archive, archive->entries[2], 10000, 100),
              Bytes(text.begin() + 10000, text.begin() + 10100));
    EXPECT_EQ(archive_error(), 0);

    // Whatever came before the end of the data is delivered, and correct.
    Bytes part = read(*archive, archive->entries[3], 0, 20000);
    EXPECT_EQ(archive_error(), 310);
    EXPECT_LT(part.size(), 20000u);
    EXPECT_GT(part.size(), 0u);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), text.begin()));
    EXPECT_EQ(load("short"), part);
}

TEST_F(ArchiveTest, DecodingStopsOnceTheBytesAskedForAreProduced) {
    // A valid start, then garbage: reads that end before the garbage work.
    const Bytes text = text_bytes(5000, 5);
    z_stream zs{};
    // Negative window bits give raw deflate without the zlib header and checksum, which is how a
    // zip entry stores it.
    deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes packed(10000);
    zs.next_in = const_cast<Bytef*>(text.data());
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = packed.data();
    zs.avail_out = static_cast<uInt>(packed.size());
    // A full flush ends on a byte boundary and writes no final block, so a decoder goes on into
    // the bytes added below. The low three bits of 0xFF read as a final block of type 3, which
    // deflate reserves.
    deflate(&zs, Z_FULL_FLUSH);
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    packed.insert(packed.end(), 64, 0xFF);  // a dynamic block header that is invalid

    // The size of 9000 exceeds the 5000 bytes of text, so a read beyond them is not clipped and
    // does reach the garbage.
    Bytes a = local_record({.name = "g", .method = 8, .data = packed, .size = 9000});
    append(a, directory_and_end({}));
    Archive* archive = mount_bytes(a);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(read(*archive, archive->entries[0], 1000, 4000),
              Bytes(text.begin() + 1000, text.end()));
    EXPECT_EQ(archive_error(), 0);
    // One byte more than before: position 5000 needs the next block, whose header is invalid. The
    // 4000 good bytes still come back.
    EXPECT_EQ(read(*archive, archive->entries[0], 1000, 4001).size(), 4000u);
    EXPECT_EQ(archive_error(), 311);
}

// A deflate stream with one block boundary early on that is not on a byte
// boundary and whose later blocks refer back across it: resuming there
// needs the pending bits and the history.
struct SplitStream {
    Bytes text;
    Bytes packed;
    uint32_t compressed_offset = 0;  // the first whole byte after the boundary
    uint32_t uncompressed_offset = 0;
    // How many bits of the byte before compressed_offset already belong to the next block, 1 to 7
    // when a stream was found; bit_value holds those bits.
    uint32_t bits = 0;
    uint32_t bit_value = 0;
};

SplitStream split_stream() {
    // The length of the first part decides where its last bit falls. Lengths are tried from 600 up
    // until the boundary is not on a byte.
    for (std::size_t head = 600; head < 700; ++head) {
        SplitStream s;
        s.text = text_bytes(head, 11);
        Bytes tail = text_bytes(3000, 11);  // starts with the same words: back references
        append(s.text, tail);
        z_stream zs{};
        deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        s.packed.resize(8000);
        zs.next_out = s.packed.data();
        zs.avail_out = static_cast<uInt>(s.packed.size());
        zs.next_in = s.text.data();
        zs.avail_in = static_cast<uInt>(head);
        deflate(&zs, Z_BLOCK);  // ends the block without aligning to a byte
        zs.avail_in = static_cast<uInt>(s.text.size() - head);
        deflate(&zs, Z_FINISH);
        s.packed.resize(zs.total_out);
        deflateEnd(&zs);

        // Find the boundary the way a decoder sees it.
        z_stream is{};
        inflateInit2(&is, -MAX_WBITS);
        Bytes out(s.text.size());
        is.next_in = s.packed.data();
        is.avail_in = static_cast<uInt>(s.packed.size());
        is.next_out = out.data();
        is.avail_out = static_cast<uInt>(out.size());
        bool found = false;
        while (inflate(&is, Z_BLOCK) == Z_OK) {
            // inflate with Z_BLOCK returns at block boundaries. In data_type, 128 marks the end of
            // a block, 64 the last block, and the low bits count the unused bits of the last byte
            // taken in.
            const bool at_block_end = (is.data_type & 128) && !(is.data_type & 64);
            if (at_block_end && is.total_out == head) {
                s.bits = static_cast<uint32_t>(is.data_type & 7);
                s.compressed_offset = static_cast<uint32_t>(is.total_in);
                s.uncompressed_offset = static_cast<uint32_t>(is.total_out);
                // Deflate fills bytes from the low end, so the unused bits are the high ones. With
                // 3 left in the byte 10110101, shifting right by 5 gives 101.
                if (s.bits > 0) s.bit_value = s.packed[s.compressed_offset - 1] >> (8 - s.bits);
                found = true;
                break;
            }
        }
        inflateEnd(&is);
        if (found && s.bits > 0) return s;
    }
    ADD_FAILURE() << "no stream with an unaligned block boundary";
    return {};
}

TEST_F(ArchiveTest, ResumingPrimesTheBitBufferAndFillsTheWindow) {
    const SplitStream s = split_stream();
    ASSERT_GT(s.bits, 0u);
    const Bytes history(s.text.begin(), s.text.begin() + s.uncompressed_offset);
    // Three pending bits with the value 5 make 0x30005.
    const uint32_t bit_state = (s.bits << 16) | s.bit_value;

    // The history as one run from the window's start, as two runs wrapping
    // around its end, and not at all.
    const uint32_t h = s.uncompressed_offset;
    // With h = 600 the first 500 bytes go to 32268, up to the window's end, and the last 100 to 0.
    // The next byte would then be written at 100, which is the window position this case uses.
    Bytes wrapped = window_run(static_cast<uint16_t>(32768 - (h - 100)),
                               Bytes(history.begin(), history.end() - 100));
    append(wrapped, window_run(0, Bytes(history.end() - 100, history.end())));
    struct Case {
        const char* what;
        uint16_t window_position;
        Bytes runs;
        // False where the read must come out wrong: without the history the back references cannot
        // copy the right bytes, which shows that the window data are really used.
        bool correct;
    };
    const Case cases[] = {
        {"one run", static_cast<uint16_t>(h), window_run(0, history), true},
        {"wrapping runs", 100, wrapped, true},
        {"no history", static_cast<uint16_t>(h), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stream's first byte is spoiled: only a read that resumes at
        // the access point can succeed.
        Bytes spoiled = s.packed;
        spoiled[0] = 0x07;
        // The spoiled byte must not be the one that holds the pending bits, so the point lies at
        // least two bytes in.
        ASSERT_GT(s.compressed_offset, 1u);
        IndexPoint point{.compressed_offset = s.compressed_offset,
                         .uncompressed_offset = s.uncompressed_offset,
                         .bit_state = bit_state,
                         .window_position = c.window_position,
                         .window_data = c.runs};
        Bytes a = local_record({.name = "split", .method = 8, .data = spoiled,
                                .size = static_cast<int64_t>(s.text.size())});
        append(a, directory_and_end(omz({{"split", {point}}})));
        Archive* archive = mount_bytes(a);
        ASSERT_NE(archive, nullptr);
        ASSERT_EQ(archive->entries[0].access_points.size(), 1u);
        // One byte beyond the point's offset, because a point is used only for reads that start
        // after it.
        const uint64_t p = s.uncompressed_offset + 1;
        const Bytes expected(s.text.begin() + static_cast<std::ptrdiff_t>(p), s.text.end());
        const Bytes got = read(*archive, archive->entries[0], p, expected.size());
        if (c.correct) {
            EXPECT_EQ(got, expected);
            EXPECT_EQ(archive_error(), 0);
        } else {
            EXPECT_NE(got, expected);
        }
        // At the point's own offset the read starts from the beginning.
        read(*archive, archive->entries[0], s.uncompressed_offset, 10);
        // Starting over runs into the spoiled first byte, and 311 proves it.
        EXPECT_EQ(archive_error(), 311);
        archive_unmount_all();
    }
}

TEST_F(ArchiveTest, ReadsOfAnEntryThatIsNotOpenFail) {
    Bytes a = local_record({.name = "s", .data = bytes_of("abc")});
    append(a, directory_and_end({}));
    Archive* archive = mount_bytes(a);
    ASSERT_NE(archive, nullptr);
    // A copy gets the invalid descriptor, so the mounted archive keeps its own for the unmount.
    Archive closed = *archive;
    closed.fd = -1;
    EXPECT_TRUE(read(closed, closed.entries[0], 0, 3).empty());
    EXPECT_EQ(archive_error(), 303);
}

TEST_F(ArchiveTest, StreamingDeliversTheSameBytesInPieces) {
    const Bytes text = text_bytes(300000, 9);
    Bytes a = local_record({.name = "t", .method = 8, .data = raw_deflate(text), .size = 300000});
    append(a, local_record({.name = "s", .data = text}));
    append(a, directory_and_end({}));
    Archive* archive = mount_bytes(a);
    ASSERT_NE(archive, nullptr);
    for (const ArchiveEntry& e : archive->entries) {
        SCOPED_TRACE(e.name);
        Bytes got;
        int pieces = 0;
        // UINT64_MAX asks for all that is left, and the count is clipped to the 298766 bytes after
        // 1234. The callback appends each piece, so the comparison below also fails if pieces
        // overlap, leave gaps or come out of order.
        uint64_t n = archive_entry_stream(*archive, e, 1234, UINT64_MAX, [&](std::span<const uint8_t> b) {
            got.insert(got.end(), b.begin(), b.end());
            ++pieces;
        });
        EXPECT_EQ(n, text.size() - 1234);
        EXPECT_EQ(got, Bytes(text.begin() + 1234, text.end()));
        EXPECT_GT(pieces, 1);
    }
}

}  // namespace
