// mtally keeps the store up to date by itself, once it exists.
#include "mtally_history.h"

#include "century.h"
#include "console.h"
#include "failure.h"
#include "history_update.h"
#include "mailer_dir.h"
#include "store_schema.h"

void updateStoreBeforeSearch() {
  const std::string storeName = storeFileName();
  if (!entryExists(storeName)) return;
  std::string problem;
  try {
    updateStoreFile(storeName, false, centuryWindow());
  } catch (const StoreError& error) {
    problem = error.message;
  } catch (const RunError& error) {
    problem = errorReportText(error);
  }
  if (problem.empty()) return;
  printText("Traffic store not updated: " + problem);
  endLine();
}
