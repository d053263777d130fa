#pragma once
// One report, or one part of a report, on its way through the pipeline: its
// JSON text and the generator, validator and named compressors that act on it.
// Copies share those objects (they are not owned and outlive every copy).

#include <map>
#include <string>

#include "foundation/report_steps.h"

class Report_Document {
public:
    void setGenerator(Report_Generator_Iface* generator);
    void setValidator(Report_Validation_Iface* validator);
    // 0 when added; -1 (and nothing changed) when the name is taken or the
    // compressor is null.
    int addCompression(Report_Compression_Iface* compression, const std::string& name);

    void setData(std::string text);
    std::string getData() const;
    // The text itself, for readers that need no copy.
    const std::string& data() const { return data_; }
    // Empties the text; the no-data flag is left as it is.
    void clearData();
    // True until data is set, and again after a generation that gave nothing.
    bool noData() const;

    // Runs the generator: a non-empty text replaces data; an empty one only
    // sets the no-data flag and keeps the earlier text. Returns the
    // generator's status, or -1 when no generator is set.
    int generate();
    // The text generate() would leave, with this document unchanged: the
    // generator's fresh text, or the text held when it gives none. A
    // generator that holds its part parsed may give it in document (null on
    // the call) instead; the text returned is then empty.
    std::string regenerated(nlohmann::json& document) const;
    // The validator's result on the text (0 valid); -1 without a validator.
    int validate();
    // Compresses the text in place with the compressor of that exact name and
    // returns its result; -1 when there is none.
    int compress(const std::string& name);

private:
    std::string data_;
    bool noData_ = true;
    Report_Generator_Iface* generator_ = nullptr;
    Report_Validation_Iface* validator_ = nullptr;
    std::map<std::string, Report_Compression_Iface*> compressions_;
};
