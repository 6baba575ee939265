// corvel-dump --registration as a run of the tool: the report on stdout, a summary on stderr.
#include "platform/Program.h"
#include "tools/RegistrationReport.h"

#include <cstdio>

namespace corvel {

int RunRegistrationReport(bool json) {
    // This vector has to live as long as the rows do, since each row points at its view in it.
    const std::vector<RegistryView> views = VisibleRegistryViews();
    const std::vector<RegistrationRow> rows = ReportRegistration(views);
    std::string out;
    if (json) {
        for (const RegistrationRow& row : rows) AppendRegistrationJson(out, row);
    } else {
        AppendRegistrationListing(out, rows);
    }
    std::string error;
    // A closed output ends the run quietly with a code of its own, while a failed write shares 1
    // with a report that has broken rows.
    switch (WriteOutput(out.data(), out.size(), error)) {
    case OutputResult::Written: break;
    case OutputResult::Closed: return 141;
    case OutputResult::Failed:
        std::fprintf(stderr, "corvel-dump: cannot write the output: %s\n", error.c_str());
        return 1;
    }
    size_t broken = 0;
    // With 12 rows of which 2 are broken, the summary says 10 of 12 and the run returns 1.
    for (const RegistrationRow& row : rows) broken += row.ok ? 0 : 1;
    std::fprintf(stderr, "corvel-dump: %zu of %zu types and views resolve to a DLL for their view's machine\n",
                 rows.size() - broken, rows.size());
    return broken == 0 ? 0 : 1;
}

}  // namespace corvel
