// Loading a .pkx archive: entry names into a hash table, checksums over the CRC list.
#include "filesystem/fs_local.h"

#include <string.h>

int fs_packedFileCount;

int FS_FileNameHash(const char *name, int tableSize) {
    int hash = 0;
    for (int i = 0; name[i] != '\0'; i++) {
        char letter = name[i];
        letter = (char)K_ToLower(letter);
        if (letter == '.') break;
        if (letter == '\\') letter = '/';
        hash += (int)(signed char)letter * (i + 119);
    }
    hash = hash ^ (hash >> 10) ^ (hash >> 20);
    return hash & (tableSize - 1);
}

pak_t *FS_LoadPak(const char *systemPath, const char *fileName) {
    zip_archive_t *reader = Zip_OpenArchive(systemPath);
    if (!reader) return nullptr;
    int entryCount = 0;
    if (Zip_GlobalInfo(reader, &entryCount, nullptr) != ZIP_OK) {
        Zip_CloseArchive(reader);
        return nullptr;
    }
    fs_packedFileCount += entryCount;

    // The name buffer holds one more byte than the reader may fill, so a name as long
    // as the buffer still ends in a terminator.
    char name[MAX_OSPATH + 1];
    zip_file_info_t info;
    int nameBytes = 0;
    if (Zip_FirstFile(reader) == ZIP_OK) {
        for (int i = 0; i < entryCount; i++) {
            if (Zip_CurrentFileInfo(reader, &info, name, MAX_OSPATH - 1, nullptr, 0, nullptr, 0) != ZIP_OK) break;
            name[MAX_OSPATH - 1] = 0;
            nameBytes += (int)strlen(name) + 1;
            if (Zip_NextFile(reader) != ZIP_OK) break;
        }
    }

    pak_entry_t *entries = (pak_entry_t *)Z_Malloc(entryCount * (int)sizeof(pak_entry_t) + nameBytes + 1);
    // Cleared, so that entries a damaged directory never filled read as the end of the list.
    memset(entries, 0, entryCount * sizeof(pak_entry_t));
    uint32_t *crcs = (uint32_t *)Z_Malloc(entryCount * 4 + 4);
    char *namePool = (char *)(entries + entryCount);
    char *namePoolEnd = namePool + nameBytes + 1;

    int hashSize = 1;
    while (hashSize <= entryCount && hashSize <= FS_MAX_PAKS_PER_DIR) hashSize <<= 1;

    pak_t *pak = (pak_t *)Z_Malloc((int)sizeof(pak_t) + hashSize * (int)sizeof(pak_entry_t *));
    memset(pak, 0, sizeof(pak_t) + hashSize * sizeof(pak_entry_t *));
    pak->hashSize = hashSize;
    pak->hashTable = (pak_entry_t **)(pak + 1);

    K_strncpyz(pak->filePath, systemPath, sizeof(pak->filePath));
    K_strncpyz(pak->baseName, fileName, sizeof(pak->baseName));
    int baseLength = (int)strlen(pak->baseName);
    if (baseLength > 4 && !K_stricmp(pak->baseName + baseLength - 4, ".pkx")) pak->baseName[baseLength - 4] = 0;
    pak->reader = reader;
    pak->entryCount = entryCount;

    int crcCount = 0;
    int stored = 0;
    if (Zip_FirstFile(reader) == ZIP_OK) {
        for (int i = 0; i < entryCount; i++) {
            if (Zip_CurrentFileInfo(reader, &info, name, MAX_OSPATH - 1, nullptr, 0, nullptr, 0) != ZIP_OK) break;
            name[MAX_OSPATH - 1] = 0;
            int length = (int)strlen(name);
            if (namePool + length + 1 > namePoolEnd) break;
            if (info.uncompressedSize > 0) {
                uint32_t crc = (uint32_t)info.crc;
                unsigned char *p = (unsigned char *)&crcs[crcCount++];
                p[0] = (unsigned char)crc;
                p[1] = (unsigned char)(crc >> 8);
                p[2] = (unsigned char)(crc >> 16);
                p[3] = (unsigned char)(crc >> 24);
            }
            if (length == 0) {
                // A nameless entry counts in the checksums but can be neither opened nor
                // listed: a listing that handed it on would make a later read of it fatal.
                if (Zip_NextFile(reader) != ZIP_OK) break;
                continue;
            }
            K_strlwr(name);
            int bucket = FS_FileNameHash(name, hashSize);
            memcpy(namePool, name, length + 1);
            pak_entry_t *entry = &entries[stored++];
            entry->name = namePool;
            namePool += length + 1;
            Zip_GetFilePosition(reader, &entry->position);
            entry->next = pak->hashTable[bucket];
            pak->hashTable[bucket] = entry;
            if (Zip_NextFile(reader) != ZIP_OK) break;
        }
    }

    pak->checksum = (int)Com_MD4Checksum(crcs, crcCount * 4);
    pak->pureChecksum = (int)Com_MD4ChecksumKeyed(crcs, crcCount * 4, fs_checksumFeed);
    Z_Free(crcs);
    pak->entries = entries;
    return pak;
}

void FS_ClosePak(pak_t *pak) {
    Zip_CloseArchive(pak->reader);
    Z_Free(pak->entries);
    Z_Free(pak);
}
