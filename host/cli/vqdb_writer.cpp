/*
 * Turns the writer calls into a database file: Begin creates it with the layout's XML, Write
 * appends, Finish closes it.
 */
#include "host/cli/vqdb_writer.h"

#include "recordlib/utf8_text.h"

namespace VorlentCli {

void VqdbWriter::Begin(const KBT::RecordInfo& layout) {
  file_.Create(KBT::Utf8ToWide(path_.data(), path_.size()),
               layout.GetRecordXmlMetaData(true).c_str());
}

void VqdbWriter::Write(const KBT::RecordData* record) {
  file_.AppendRecord(record);
}

void VqdbWriter::Finish(const RunContext&) {
  file_.Close();
}

}  // namespace VorlentCli
