#pragma once
// Report part with the count of archived files: {"FilesStoredOnDevice": n}.

#include "app/archive_counter.h"
#include "foundation/report_steps.h"

class Get_Archived_Count : public Report_Generator_Iface {
public:
    // counter is not owned.
    explicit Get_Archived_Count(Archive_Counter* counter);

    std::string generate(int& status) override;

private:
    Archive_Counter* counter_;
};
