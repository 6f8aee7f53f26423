-- What POST /api/bookings runs for one request: the transaction, then the read-back.
\set n random(1, :customers)
BEGIN;
INSERT INTO bookings (user_id, start_time, notes, created_by) VALUES ('bench-' || :n, :start, NULL, 'bench-' || :n) RETURNING id AS booking_id, user_id, start_time, status, coalesce(notes, '') AS notes, created_at, updated_at, created_by \gset
SELECT deposits_required FROM users WHERE id = 'bench-' || :n;
INSERT INTO booking_services (booking_id, service_id) VALUES (:booking_id, 'svc-cut');
INSERT INTO booking_services (booking_id, service_id) VALUES (:booking_id, 'svc-colour');
INSERT INTO admin_notifications (reason, booking_id, user_id) VALUES ('pending_booking', :booking_id, 'bench-' || :n);
COMMIT;
SELECT bs.booking_id, bs.service_id, bs.override_price, bs.override_duration_minutes, s.name, s.description, s.price, s.duration_minutes FROM booking_services bs JOIN services s ON bs.service_id = s.id WHERE bs.booking_id = :booking_id;
