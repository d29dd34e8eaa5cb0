// Usage records of the firmware launcher. Each record is one JSON line,
// {"time":..., "version":..., "flag":..., "event":..., "attributes":{...}},
// with the attributes in the order given, appended to "tallybook.jsonl" in
// the folder of the program's log file. The application key is kept for the
// records' sender and never written out.
#pragma once

#include <list>
#include <mutex>
#include <string>
#include <utility>

#include "tavix_platform_export.h"

class TAVIX_PLATFORM_EXPORT TallyBook {
 public:
  TallyBook();
  virtual ~TallyBook();
  TallyBook(const TallyBook&) = delete;
  TallyBook& operator=(const TallyBook&) = delete;

  void Init(std::string appKey, std::string version, unsigned flag);

  // Appends the record; records before Init or without a log file are
  // dropped. Safe from several threads.
  void AccumulateDictionary(std::string event,
                            std::list<std::pair<std::string, std::string>> attributes);

  // The file records go to now; empty when there is none.
  static std::string RecordFile();

 private:
  int initialised_ = 0;
  std::string appKey_;
  std::string version_;
  int flag_ = 0;
  std::mutex mutex_;
};
