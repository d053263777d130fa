/*
 * Tests the firmware job's signature and checksum checks and the base64 decoder they use.
 * base64Decode accepts only padded text whose length is a multiple of four, with no blanks or line
 * breaks; it returns the decoded byte count, and on refusal returns -1 with an empty output and a
 * zero length. The FotaSignature cases run whole jobs with an altered certificate or signature and
 * compare the last reports with the expected sequence. A final test calls verifyPackageSignature
 * and verifyFileChecksum directly on a file spanning several read chunks.
 */
#include "commands/fota_verify.h"
#include "foundation/base64.h"
#include "tests/commands/fota_job_fixture.h"

namespace {

using Json = nlohmann::json;

class FotaSignature : public Fota_Job_Fixture {};

} // namespace

TEST(FotaBase64, DecodesOnlyWellFormedText)
{
    std::vector<unsigned char> out;
    // Starts at -7 so the test shows the decoder writes the length.
    int length = -7;
    // Four characters give three bytes, less one for each '=': "QUI=" gives 2 and "QQ==" gives 1.
    EXPECT_EQ(base64Decode("QUJD", out, length), 3);
    EXPECT_EQ(std::string(out.begin(), out.end()), "ABC");
    EXPECT_EQ(length, 3);
    EXPECT_EQ(base64Decode("QUI=", out, length), 2);
    EXPECT_EQ(base64Decode("QQ==", out, length), 1);
    EXPECT_EQ(length, 1);

    // Padding alone, a blank, a line break, a length that is no multiple of 4, nothing at all.
    for (const std::string text : {"=", "==", "QU JD", "QUJD\n", "QUJ", "", "Q===", "QU=D"}) {
        SCOPED_TRACE(text);
        // "Q===" has three paddings and "QU=D" has padding before its end; both are refused like
        // the others.
        EXPECT_EQ(base64Decode(text, out, length), -1);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(length, 0);
    }
    // The length is derived from the text alone; padding with no data gives -1.
    EXPECT_EQ(base64DecodedLength("QUJD"), 3);
    EXPECT_EQ(base64DecodedLength("QUI="), 2);
    EXPECT_EQ(base64DecodedLength("="), -1);
    EXPECT_EQ(base64DecodedLength("=="), -1);
}

TEST_F(FotaSignature, FailsEveryPackageItCannotTieToItsCertificate)
{
    struct Case {
        const char* name;
        std::string cert;
        std::function<void(Json&)> edit;
        std::vector<int> details; // the reports after (IN_PROGRESS, PKG_SIGNATURE_OPEN)
    };
    const auto signature = [](const std::string& text) {
        return [text](Json& doc) { doc["signature"]["presign"]["signature"] = text; };
    };
    const auto keep = [](Json&) {};
    // The three reports an EC certificate in PEM form produces before the signature is decoded.
    const std::vector<int> ecKey = {FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_PEM, FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_PUB,
                                    FOTA_STATUS_DETAIL_PKG_SIGNATURE_ECDSA};
    const auto then = [&ecKey](std::vector<int> more) {
        std::vector<int> all = ecKey;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const int decoded = FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_BASE64_DECODED;
    const int undecodable = FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_BASE64_DECODE_FAILED;
    // The first case stops at the certificate parse and the second after reading a key that is not
    // ECDSA. The next two decode but fail verification, the second because 64 bytes are no DER
    // signature. The last four fail at base64 decoding.
    const std::vector<Case> cases = {
        {"random bytes for a certificate", "\x01\x02 not a certificate \xff", keep,
         {FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_INVALID}},
        {"an RSA certificate", firmwareKeys().rsaCertPem, keep,
         {FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_PEM, FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_PUB,
          FOTA_STATUS_DETAIL_PKG_SIGNATURE_NOT_ECDSA}},
        {"the signature of other data", firmwareKeys().ecCertPem, signature(signFirmware("other data")),
         then({decoded, FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_FAIL})},
        {"64 bytes that are no DER signature", firmwareKeys().ecCertPem, signature(base64Encode(std::string(64, 'A'))),
         then({decoded, FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_FUNCTION_FAIL})},
        {"padding only", firmwareKeys().ecCertPem, signature("="), then({undecodable})},
        {"two paddings", firmwareKeys().ecCertPem, signature("=="), then({undecodable})},
        {"a blank inside", firmwareKeys().ecCertPem, signature("QU JD"), then({undecodable})},
        {"an empty signature", firmwareKeys().ecCertPem, signature(""), then({undecodable})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json doc = publish(standardPackage(), c.cert);
        c.edit(doc);
        runJob(doc);
        std::vector<Fota_Pair> expected = {inProgress(FOTA_STATUS_DETAIL_PKG_SIGNATURE),
                                           inProgress(FOTA_STATUS_DETAIL_PKG_SIGNATURE_OPEN)};
        for (const int detail : c.details) {
            expected.push_back(inProgress(detail));
        }
        expected.push_back({FOTA_STATUS_FAILED, FOTA_STATUS_DETAIL_PKG_SIGNATURE_FAILED});
        const auto all = pairs();
        // Checked before the subtraction below, so the tail iterator stays inside the vector.
        ASSERT_GE(all.size(), expected.size());
        EXPECT_EQ(std::vector<Fota_Pair>(all.end() - static_cast<long>(expected.size()), all.end()), expected);
        expectFailure(FOTA_STATUS_DETAIL_PKG_SIGNATURE_FAILED);
        EXPECT_TRUE(staged().empty()) << "package and certificate are removed, nothing unpacked";
    }
}

TEST_F(FotaSignature, AcceptsACertificateInDerForm)
{
    runJob(publish(standardPackage(), firmwareKeys().ecCertDer));
    expectEnd({FOTA_STATUS_SUCCESS, FOTA_STATUS_DETAIL_FOTA_COMPLETE});
    // A DER certificate gives CRT_DER in place of the CRT_PEM report.
    EXPECT_EQ(count(inProgress(FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_DER)), 1u);
    EXPECT_EQ(count(inProgress(FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_PEM)), 0u);
}

TEST_F(FotaSignature, ChecksSignaturesAndHashesOfFilesLargerThanOneChunk)
{
    // Well beyond the 64 KiB read chunk, with an odd tail.
    std::string big(3 * 65536 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 131 % 251);
    }
    // The stage must exist before files can be written into it.
    Fota_Stage stageDirectory(stage());
    ASSERT_TRUE(stageDirectory.make());
    dir.write("fotaStage/big.bin", big);
    dir.write("fotaStage/cert.pem", firmwareKeys().ecCertPem);
    const Fota_Step_Context context(environment, &cloud, stageDirectory);
    EXPECT_EQ(verifyPackageSignature("big.bin", "cert.pem", signFirmware(big), context, "72"), 0);
    EXPECT_EQ(verifyFileChecksum("big.bin", sha256Hex(big), context), 0);
    // Flips the lowest bit of the last byte, which lies in the 17-byte tail after the third full
    // chunk.
    big.back() = static_cast<char>(big.back() ^ 1);
    dir.write("fotaStage/big.bin", big);
    // The expected hash is that of all-'x' data, so the check returns -1.
    EXPECT_EQ(verifyFileChecksum("big.bin", sha256Hex(std::string(big.size(), 'x')), context), -1);
    // A failed signature removes the package.
    EXPECT_EQ(verifyPackageSignature("big.bin", "cert.pem", signFirmware("x"), context, "72"), -1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("fotaStage/big.bin")));
}
