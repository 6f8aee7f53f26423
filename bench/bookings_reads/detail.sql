\set n random(1, 200)
\set booking 100000000000 + :n * 100 + random(1, 50)
SELECT id, user_id, start_time, status, notes, created_at, updated_at, created_by FROM bookings WHERE id = :booking AND user_id = :n;
SELECT bs.service_id, bs.override_price, bs.override_duration_minutes, s.name, s.description, s.price, s.duration_minutes FROM booking_services bs LEFT JOIN services s ON bs.service_id = s.id WHERE bs.booking_id = :booking ORDER BY s.name;
SELECT id, payment_type, payment_method, vendor_code, invoice_number, status, amount, is_vat_applicable, vat_rate, vat_amount, net_amount, created_at, updated_at, created_by FROM payments WHERE booking_id = :booking ORDER BY created_at ASC;
