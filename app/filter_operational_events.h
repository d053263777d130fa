#pragma once
// Mediation of an operational report that failed its schema: the recorded
// events that the validator names as non-conforming are cut out of it.

#include "foundation/report_document.h"
#include "foundation/validator_iface.h"

// Removes every event of "RecordedEvents" that an error context names and
// stores the report back into document. Returns the number of events removed,
// or -1 (document unchanged) when the report is not JSON, has no event list,
// raised no error context, or names an index that cannot be removed.
int filterOperationalEvents(const Schema_Validator& validator, Report_Document& document);
