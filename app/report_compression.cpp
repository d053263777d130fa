/*
 * Compresses a copy, so payload changes only when compression returns 0; on failure the original
 * text stays intact.
 */
#include "app/report_compression.h"

Report_Compression::Report_Compression(Compression_Iface* compression) : compression_(compression) {}

int Report_Compression::compress(std::string& payload)
{
    std::string compressed = payload;
    const int result = compression_->compress(compressed);
    if (result == 0) {
        payload = std::move(compressed);
    }
    return result;
}
