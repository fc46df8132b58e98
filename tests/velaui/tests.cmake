# Message-box tests draw real Qt widgets on the offscreen platform.
ostra_tests(velaui velaui ENVIRONMENT QT_QPA_PLATFORM=offscreen)
