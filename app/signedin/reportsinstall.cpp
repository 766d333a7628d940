namespace app::signedin {

void installReportServices() {}

} // namespace app::signedin
