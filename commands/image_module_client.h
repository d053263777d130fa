#pragma once
// Tells one machine image where its new file lies, through the image writer
// (in the system a WS_Images with the action "update").

#include <string>

#include "foundation/settings.h"

class Image_Module_Client {
public:
    // Neither pointer is owned. The status reader is kept for an image-status
    // query that nothing asks for yet.
    Image_Module_Client(Settings_Reader_Iface* statusReader, Settings_Writer_Iface* writer);

    // Writes filePath to imagePath; 0, or -1 when the writer refused or failed.
    int writeImagePath(std::string imagePath, std::string filePath);

private:
    Settings_Reader_Iface* statusReader_;
    Settings_Writer_Iface* writer_;
};
