// The store's update as part of a run of mtally.
#pragma once

// When the store exists (storeFileName()), brings it up to date with the
// log before the period search, under the lock mtally already holds. With
// no store nothing happens at all. A store that cannot be updated does not
// stop the report: the reason is shown on one line and the run goes on.
void updateStoreBeforeSearch();
