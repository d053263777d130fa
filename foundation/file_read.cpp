/*
 * Forwards each read to the FS_Reader_Iface given at construction; with a null reader every read
 * returns -1 and close does nothing.
 */
#include "foundation/file_read.h"

#include <utility>

File_Read::File_Read(FS_Reader_Iface* reader) : reader_(reader)
{
}

File_Read::~File_Read()
{
    // Ends any line iteration the reader still has under way when this object goes away.
    close();
}

int File_Read::readLine(std::string name, std::string& line)
{
    return reader_ != nullptr ? reader_->readLine(std::move(name), line) : -1;
}

int File_Read::nextLine(std::string name, std::string& line)
{
    return reader_ != nullptr ? reader_->nextLine(std::move(name), line) : -1;
}

int File_Read::readAll(std::string name, std::string& contents)
{
    return reader_ != nullptr ? reader_->readAll(std::move(name), contents) : -1;
}

void File_Read::close()
{
    if (reader_ != nullptr) {
        reader_->close();
    }
}
