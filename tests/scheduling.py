"""pytest-xdist's file-at-a-time scheduling (-n N --dist loadfile: each test
file runs whole on one worker, in the order pytest-randomly gave it), with two
changes, which tests/conftest.py takes through the hook below:

- the test a worker died in does not run again.  pytest-xdist 3.9 gives the
  rest of that file to the worker that replaces it with the dead worker's test
  still pending: the test kills each new worker in turn, until the restarts
  run out, the run stops and the file's later tests never run;
- the tests of test_docs.py are spread over the workers one by one, before
  the other files: each runs a page's script in an interpreter of its own (no
  test leaves anything for the next), some for minutes, and one after another
  on one worker they took longer than all the other files together (xdist
  queues the files by their number of tests, most first, which would start
  these last)."""

import pytest

SPREAD = ("tests/test_docs.py",)


@pytest.hookimpl(optionalhook=True)
def pytest_xdist_make_scheduler(config, log):
    if config.getvalue("dist") != "loadfile":
        return None
    from xdist.scheduler import LoadFileScheduling

    class LoadFileOnce(LoadFileScheduling):
        def _split_scope(self, nodeid):
            file = super()._split_scope(nodeid)
            return nodeid if file in SPREAD else file

        def _assign_work_unit(self, node):
            for scope in [scope for scope in self.workqueue if scope.split("::", 1)[0] in SPREAD][::-1]:
                self.workqueue.move_to_end(scope, last=False)
            super()._assign_work_unit(node)

        def remove_node(self, node):
            """The test the node died in (None when it ended with nothing
            pending), marked done before its file's rest goes back."""
            units = self.assigned_work.get(node, {}).values()
            crashed = next((nodeid for unit in units for nodeid, done in unit.items() if not done), None)
            if crashed is not None:
                self.assigned_work[node][self._split_scope(crashed)][crashed] = True
            super().remove_node(node)
            return crashed

    return LoadFileOnce(config, log)
