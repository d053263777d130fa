#pragma once
// Offers the reader operations of an FS_Reader_Iface under ReadFS_Iface.

#include "foundation/fs_iface.h"

class File_Read : public ReadFS_Iface {
public:
    // reader is not owned.
    explicit File_Read(FS_Reader_Iface* reader);
    // Ends the line iteration of the reader.
    ~File_Read() override;
    File_Read(const File_Read&) = delete;
    File_Read& operator=(const File_Read&) = delete;

    int readLine(std::string name, std::string& line) override;
    int nextLine(std::string name, std::string& line) override;
    int readAll(std::string name, std::string& contents) override;
    void close() override;

private:
    FS_Reader_Iface* reader_;
};
