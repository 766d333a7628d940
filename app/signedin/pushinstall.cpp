namespace app::signedin {

void installPushServices() {}

} // namespace app::signedin
