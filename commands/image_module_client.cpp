/*
 * Forwards an image path and a file path to the injected writer. It logs the outcome, maps any
 * nonzero write result to -1 and discards the writer's reply text.
 */
#include "commands/image_module_client.h"

#include "foundation/logger.h"

Image_Module_Client::Image_Module_Client(Settings_Reader_Iface* statusReader, Settings_Writer_Iface* writer)
    : statusReader_(statusReader), writer_(writer)
{
}

int Image_Module_Client::writeImagePath(std::string imagePath, std::string filePath)
{
    std::string scratch;
    if (writer_->write(scratch, imagePath, filePath) != 0) {
        logTrace("Failed to write Image path!\n");
        return -1;
    }
    logTrace("Wrote Image path!\n");
    return 0;
}
