namespace app::signedin {

// The analytics and update services need nothing registered: the application's entry runs the
// first-start event and the GeoIP updater from the main page's ready work.
void installReportServices() {}

} // namespace app::signedin
