/*
 * Holds one report's text and passes it to a generator, a validator and named compressors, all
 * kept as pointers that are not owned. generate updates the text and the no-data flag, while
 * validate and compress act on whatever text is current.
 */
#include "foundation/report_document.h"

#include <nlohmann/json.hpp>

void Report_Document::setGenerator(Report_Generator_Iface* generator)
{
    generator_ = generator;
}

void Report_Document::setValidator(Report_Validation_Iface* validator)
{
    validator_ = validator;
}

int Report_Document::addCompression(Report_Compression_Iface* compression, const std::string& name)
{
    if (compression == nullptr) {
        return -1;
    }
    // emplace never overwrites, so a duplicate name leaves the existing compressor in place and
    // gives -1.
    return compressions_.emplace(name, compression).second ? 0 : -1;
}

void Report_Document::setData(std::string text)
{
    data_ = std::move(text);
    noData_ = false;
}

std::string Report_Document::getData() const
{
    return data_;
}

void Report_Document::clearData()
{
    data_.clear();
}

bool Report_Document::noData() const
{
    return noData_;
}

int Report_Document::generate()
{
    if (generator_ == nullptr) {
        noData_ = true;
        return -1;
    }
    int status = 0;
    std::string text = generator_->generate(status);
    // An empty result keeps the earlier data_ but raises the flag, and the generator's status is
    // still returned.
    if (text.empty()) {
        noData_ = true;
    } else {
        setData(std::move(text));
    }
    return status;
}

std::string Report_Document::regenerated(nlohmann::json& document) const
{
    if (generator_ == nullptr) {
        return data_;
    }
    int status = 0;
    std::string text = generator_->generateParsed(status, document);
    // data_ stands in only when neither text nor a parsed document came back. If document was
    // filled, the empty text is returned.
    if (text.empty() && document.is_null()) {
        return data_;
    }
    return text;
}

int Report_Document::validate()
{
    if (validator_ == nullptr) {
        return -1;
    }
    return validator_->validate(data_);
}

int Report_Document::compress(const std::string& name)
{
    const auto found = compressions_.find(name);
    if (found == compressions_.end()) {
        return -1;
    }
    return found->second->compress(data_);
}
