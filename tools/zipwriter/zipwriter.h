// Writes zip archives (.pkx) for tests and tools: stored and deflated entries, data
// descriptors, bytes before the archive, comments, and the layout needed to damage them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zipwriter {

enum class Method { Stored = 0, Deflated = 8 };

struct EntryOptions {
    Method method = Method::Deflated;
    bool dataDescriptor = false;   // flag bit 3: zero CRC and sizes in the local header
    uint16_t dosTime = 0x6000;     // 12:00:00
    uint16_t dosDate = 0x5a21;     // 2025-01-01
};

// Where the pieces of a built archive lie (absolute offsets in the built bytes).
struct EntryLayout {
    std::string name;
    uint32_t localHeaderOffset = 0;
    uint32_t dataOffset = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint32_t crc = 0;
    uint32_t centralHeaderOffset = 0;
};

struct Layout {
    std::vector<EntryLayout> entries;
    uint32_t centralOffset = 0;   // absolute
    uint32_t centralSize = 0;
    uint32_t endRecordOffset = 0;   // absolute
};

class ZipWriter {
public:
    void add(const std::string &name, const std::string &data, EntryOptions options = {});
    void addStored(const std::string &name, const std::string &data) { add(name, data, {Method::Stored}); }
    void setComment(const std::string &comment) { comment_ = comment; }
    void setPrefix(const std::string &prefix) { prefix_ = prefix; }
    // End-record fields for damaged archives.
    void setDiskNumbers(uint16_t thisDisk, uint16_t centralDisk) {
        thisDisk_ = thisDisk;
        centralDisk_ = centralDisk;
    }
    void setEntriesOnThisDisk(uint16_t count) {
        entriesHere_ = count;
        entriesHereSet_ = true;
    }

    std::string build(Layout *layout = nullptr) const;
    bool writeFile(const std::string &path, Layout *layout = nullptr) const;

private:
    struct Entry {
        std::string name;
        std::string data;
        EntryOptions options;
    };
    std::vector<Entry> entries_;
    std::string comment_;
    std::string prefix_;
    uint16_t thisDisk_ = 0, centralDisk_ = 0, entriesHere_ = 0;
    bool entriesHereSet_ = false;
};

// Raw deflate of the data (no zlib header), as zip entries hold it.
std::string Deflate(const std::string &data, int level = 6);
uint32_t Crc32(const std::string &data);

// Little-endian patching helpers for damaging built archives.
void Put16(std::string &bytes, size_t offset, uint16_t value);
void Put32(std::string &bytes, size_t offset, uint32_t value);

}   // namespace zipwriter
