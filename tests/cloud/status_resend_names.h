#pragma once
// Readable names of the resend schedule's answers, for the tables' failure messages.

#include "cloud/status_resend.h"

inline const char* statusResendAnswerName(Status_Resend::Answer answer)
{
    switch (answer) {
    case Status_Resend::Answer::CONFIRMED: return "CONFIRMED";
    case Status_Resend::Answer::AGAIN_LATER: return "AGAIN_LATER";
    case Status_Resend::Answer::ENDED: return "ENDED";
    case Status_Resend::Answer::IGNORED: return "IGNORED";
    }
    return "?";
}
